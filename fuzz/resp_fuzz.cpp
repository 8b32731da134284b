// Feeds arbitrary bytes to the RESP reader whole and in two pieces split at an offset taken from
// the input, with push messages dropped and kept, within a reply bound also taken from the input:
// it must never crash, both ways must give the same replies and the same outcome, and no reply
// given may pass its bound (its values, and their fixed sizes plus texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "redis/resp_reader.h"

namespace {

bool same(const redis::Reply& a, const redis::Reply& b) {
  if (a.type != b.type || a.str != b.str || a.format != b.format || a.integer != b.integer ||
      a.boolean != b.boolean || a.elements.size() != b.elements.size()) {
    return false;
  }
  for (size_t i = 0; i < a.elements.size(); ++i) {
    if (!same(a.elements[i], b.elements[i])) return false;
  }
  return true;
}

// The values of a reply and a lower bound of what its bound counts for them.
void measure(const redis::Reply& reply, int64_t& values, int64_t& bytes) {
  ++values;
  bytes += static_cast<int64_t>(sizeof(redis::Reply) + reply.str.size());
  for (const redis::Reply& element : reply.elements) measure(element, values, bytes);
}

struct Outcome {
  std::vector<redis::Reply> replies;
  bool failed = false;
};

Outcome read(std::string_view bytes, size_t split, bool keepPushes, const redis::ReplyBound& bound) {
  redis::ReaderLimits limits;
  limits.maxBulk = 1 << 20;
  limits.maxElements = 1 << 16;
  redis::RespReader reader(limits);
  reader.keepPushMessages(keepPushes);
  reader.bound(bound);
  Outcome outcome;
  auto drain = [&] {
    redis::Reply reply;
    for (;;) {
      auto status = reader.next(reply);
      if (status == redis::RespReader::Status::needMore) return;
      if (status == redis::RespReader::Status::protocolError) {
        outcome.failed = true;
        return;
      }
      int64_t values = 0;
      int64_t size = 0;
      measure(reply, values, size);
      if (values > bound.maxValues || size > bound.maxBytes) std::abort();
      outcome.replies.push_back(std::move(reply));
    }
  };
  reader.feed(bytes.substr(0, split));
  drain();
  if (!outcome.failed) {
    reader.feed(bytes.substr(split));
    drain();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  // Small bounds most of the time, so that they are met; the default now and then.
  redis::ReplyBound bound;
  if (data[1] != 0xff) {
    bound.maxValues = 1 + data[1] % 64;
    bound.maxBytes = static_cast<int64_t>(sizeof(redis::Reply)) + int64_t{data[2]} * 32;
  }
  for (bool keepPushes : {false, true}) {
    Outcome whole = read(bytes, bytes.size(), keepPushes, bound);
    Outcome pieces = read(bytes, split, keepPushes, bound);
    if (whole.failed != pieces.failed || whole.replies.size() != pieces.replies.size()) std::abort();
    for (size_t i = 0; i < whole.replies.size(); ++i) {
      if (!same(whole.replies[i], pieces.replies[i])) std::abort();
    }
  }
  return 0;
}
