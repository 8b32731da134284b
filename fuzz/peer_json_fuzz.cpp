// Round-trip property of the peer JSON form: any input that reads as a record (stream mode)
// writes a text that reads back (whole-text mode) to an equal record, and that record writes to
// the identical text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/peer_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = velquor::readPeerStream(input);
  if (!first.ok()) return 0;
  const std::string text = velquor::peerToJson(first.value());
  const auto second = velquor::readPeerWhole(text);
  if (!second.ok() || !(second.value() == first.value())) std::abort();
  if (velquor::peerToJson(second.value()) != text) std::abort();
  return 0;
}
