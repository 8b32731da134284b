#pragma once
// Percent-encoding of a path for a Location header (decoding is base::text::percentDecode). Pure
// function; thread-safe.

#include <string>
#include <string_view>

namespace http {

// Appends `path` to `out` with every byte escaped that may not stand as it is in a URL path:
// letters, digits, "-._~" and "$&+,/:;=@" stay, everything else becomes "%XX" (upper-case hex).
void appendEscapedPath(std::string_view path, std::string& out);

}  // namespace http
