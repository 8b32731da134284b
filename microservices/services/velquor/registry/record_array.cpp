/*
 * Joins the encodings each record already keeps into one JSON array, in a buffer sized before the
 * first byte is written.
 */
#include "registry/record_array.h"

namespace velquor {

std::string recordArray(const std::vector<Encoding>& encodings, std::string_view tail) {
  // Both brackets and one comma per encoding, one more than needed, so no append reallocates.
  size_t size = 2 + encodings.size() + tail.size();
  for (const Encoding& encoding : encodings) size += encoding->size();
  std::string json;
  json.reserve(size);
  json.push_back('[');
  for (size_t i = 0; i < encodings.size(); ++i) {
    if (i != 0) json.push_back(',');
    json.append(*encodings[i]);
  }
  json.push_back(']');
  json.append(tail);
  return json;
}

}  // namespace velquor
