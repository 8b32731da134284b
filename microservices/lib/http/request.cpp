/*
 * Finds a header field by linear scan; the returned view points into the request's own string.
 */
#include "http/request.h"

#include "http/ascii.h"

namespace http {

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [fieldName, value] : headers) {
    if (equalsIgnoreCase(fieldName, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace http
