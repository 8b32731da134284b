/*
 * Builds the result in one left-to-right pass, with the output itself serving as the stack of
 * segments that ".." pops.
 */
#include "http/path_clean.h"

namespace http {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  const bool endsWithSlash = path.back() == '/';

  std::string out = "/";
  out.reserve(path.size() + 1);
  const size_t n = path.size();
  size_t r = 0;
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // Reading path[r + 1] above stays in range because a final "." took the previous branch.
      r += 2;
      // Back up over the last segment; at the root there is nothing to remove.
      if (out.size() > 1) {
        // For "/a/b" cut is 2, leaving "/a"; for "/a" it is 0, and the root slash must stay.
        size_t cut = out.rfind('/');
        out.resize(cut == 0 ? 1 : cut);
      }
    } else {
      if (out.size() != 1) out.push_back('/');
      while (r < n && path[r] != '/') out.push_back(path[r++]);
    }
  }
  if (endsWithSlash && out.size() != 1) out.push_back('/');
  return out;
}

}  // namespace http
