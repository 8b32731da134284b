#pragma once
// Records joined as one JSON array from their kept encodings, without encoding anything again.
// Pure function; thread-safe.

#include <string>
#include <vector>

#include "registry/peer_table.h"

namespace velquor {

// "[" + the encodings separated by "," + "]" (then `tail`, e.g. a line feed for answer bodies).
std::string recordArray(const std::vector<Encoding>& encodings, std::string_view tail = {});

}  // namespace velquor
