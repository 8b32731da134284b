// Feeds arbitrary bytes to the readers of a cluster node's answers: the first RESP value as a
// CLUSTER SHARDS and a CLUSTER SLOTS reply, and the bytes as an error text that may redirect. None
// may crash; a layout that reads must name a served primary for every slot it assigns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "redis/cluster_layout.h"
#include "redis/cluster_redirect.h"
#include "redis/resp_reader.h"

namespace {

void check(const redis::SlotLayout& layout) {
  if (layout.owner.size() != redis::kClusterSlots) std::abort();
  for (int16_t index : layout.owner) {
    if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= layout.primaries.size())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  redis::ClusterErrorInfo info = redis::classifyClusterError(bytes);
  if (info.kind == redis::ClusterError::moved || info.kind == redis::ClusterError::ask) {
    if (info.slot < 0 || info.slot >= redis::kClusterSlots || info.address.empty()) std::abort();
  }

  redis::ReaderLimits limits;
  limits.maxBulk = 1 << 16;
  limits.maxElements = 1 << 12;
  redis::RespReader reader(limits);
  reader.feed(bytes);
  redis::Reply reply;
  if (reader.next(reply) != redis::RespReader::Status::reply) return 0;
  for (bool tls : {false, true}) {
    if (auto layout = redis::parseClusterShards(reply, tls); layout.ok()) check(*layout);
  }
  if (auto layout = redis::parseClusterSlots(reply, "127.0.0.1:7000"); layout.ok()) check(*layout);
  return 0;
}
