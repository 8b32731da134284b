// Feeds arbitrary bytes to the readers of a cluster node's answers: the first RESP value as a
// CLUSTER SHARDS and a CLUSTER SLOTS reply, and the bytes as an error text that may redirect, and
// as a host and a port a sentinel could name. None may crash; a layout that reads must name a
// served primary for every slot it assigns; every address taken must be a clean "host:port".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "redis/cluster_layout.h"
#include "redis/cluster_redirect.h"
#include "redis/host_port.h"
#include "redis/resp_reader.h"

namespace {

// An address as the client dials and logs it: a host and a port, nothing that could break a line
// or reach a terminal.
void checkAddress(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (address.empty() || colon == std::string_view::npos || colon + 1 == address.size()) std::abort();
  for (unsigned char c : address) {
    if (c <= 0x20 || c >= 0x7f) std::abort();
  }
}

void check(const redis::SlotLayout& layout) {
  if (layout.owner.size() != redis::kClusterSlots) std::abort();
  for (int16_t index : layout.owner) {
    if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= layout.primaries.size())) std::abort();
  }
  for (const std::string& primary : layout.primaries) checkAddress(primary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  redis::ClusterErrorInfo info = redis::classifyClusterError(bytes);
  if (info.kind == redis::ClusterError::moved || info.kind == redis::ClusterError::ask) {
    if (info.slot < 0 || info.slot >= redis::kClusterSlots) std::abort();
    checkAddress(info.address);
  }
  const size_t space = bytes.find(' ');
  if (space != std::string_view::npos) {
    if (auto address = redis::checkedAddress(bytes.substr(0, space), bytes.substr(space + 1))) {
      checkAddress(*address);
    }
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
