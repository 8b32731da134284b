/*
 * Extracts a request's bearer token by checking the scheme, then trimming the rest.
 */
#include "access/bearer.h"

#include "http/ascii.h"

namespace velquor {

std::string_view bearerToken(const http::Request& request) {
  constexpr std::string_view kScheme = "Bearer";
  const auto field = request.header("Authorization");
  // The size test comes first so that the character after the scheme exists: a bare `Bearer` stops
  // here.
  if (!field || field->size() <= kScheme.size() ||
      !http::equalsIgnoreCase(field->substr(0, kScheme.size()), kScheme) ||
      (*field)[kScheme.size()] != ' ') {
    return {};
  }
  std::string_view token = field->substr(kScheme.size());
  const size_t first = token.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  token.remove_prefix(first);
  return token.substr(0, token.find_last_not_of(" \t") + 1);
}

}  // namespace velquor
