#pragma once
// Path cleaning for request dispatch: the canonical form of a decoded request path. Pure function;
// thread-safe.

#include <string>
#include <string_view>

namespace http {

// The cleaned form of `path`: an empty path becomes "/", a missing leading "/" is added, runs of
// "/" collapse, "." segments go, ".." removes the segment before it (and is dropped at the root),
// and a final "/" is kept only when `path` ended with one and the result is not "/".
std::string cleanPath(std::string_view path);

}  // namespace http
