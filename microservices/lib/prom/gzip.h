#pragma once
// gzip (RFC 1952) compression of a whole body at zlib's default level.
// Pure function; thread-safe.

#include <string>
#include <string_view>

namespace prom {

// The gzip stream of `data`. Throws std::runtime_error only when zlib itself fails (out of memory).
std::string gzipCompress(std::string_view data);

}  // namespace prom
