#pragma once
// Percent-coding of URL parts: decoding of paths and form-encoded query pieces, and the encoding of
// a path for a Location header. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace http {

// Decodes every "%XX" escape of `text` into `out` (replacing its content); with `plusIsSpace` a
// "+" becomes a space (query form). Returns false when an escape is malformed ("%" not followed by
// two hex digits); `out` is then unspecified.
bool percentDecode(std::string_view text, bool plusIsSpace, std::string& out);

// Appends `path` to `out` with every byte escaped that may not stand as it is in a URL path:
// letters, digits, "-._~" and "$&+,/:;=@" stay, everything else becomes "%XX" (upper-case hex).
void appendEscapedPath(std::string_view path, std::string& out);

}  // namespace http
