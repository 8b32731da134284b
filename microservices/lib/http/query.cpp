/*
 * Turns a raw query into decoded pairs kept in their order of arrival, which the lookup scans from
 * the front, so the first duplicate wins.
 */
#include "http/query.h"

#include <utility>

#include "base/text.h"

namespace http {

QueryValues QueryValues::parse(std::string_view rawQuery) {
  QueryValues result;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view piece = rawQuery.substr(0, amp);
    // Without this test npos + 1 would wrap to 0 and the last piece would be parsed forever.
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    std::string_view rawName = piece.substr(0, eq);
    std::string_view rawValue = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding must follow the splitting, so that an escaped "%26" or "%3D" stays data within its
    // name or value.
    auto name = base::text::percentDecode(rawName, base::text::Plus::space);
    auto value = base::text::percentDecode(rawValue, base::text::Plus::space);
    if (!name || !value) continue;
    result.values_.emplace_back(std::move(name).value(), std::move(value).value());
  }
  return result;
}

std::string QueryValues::get(std::string_view name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace http
