#include "json/number.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/text.h"

namespace json {

base::Result<int64_t> parseInteger(std::string_view number) {
  // JSON numbers carry no plus sign; a fraction or an exponent is refused like any other byte.
  if (!number.starts_with('+')) {
    if (auto value = base::text::parseDecimal(number)) return *value;
  }
  return base::Error{fmt::format("number {} is not a 64-bit integer", number)};
}

base::Result<double> parseDouble(std::string_view number) {
  double value = 0;
  const char* end = number.data() + number.size();
  const auto r = std::from_chars(number.data(), end, value);
  if (r.ec == std::errc() && r.ptr == end) return value;
  if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
    // from_chars reports underflow and overflow alike; strtod tells them apart and rounds an
    // underflow to the nearest double.
    const std::string copy(number);
    errno = 0;
    const double v = std::strtod(copy.c_str(), nullptr);
    if (std::isfinite(v)) return v;
  }
  return base::Error{fmt::format("number {} is not a 64-bit float", number)};
}

}  // namespace json
