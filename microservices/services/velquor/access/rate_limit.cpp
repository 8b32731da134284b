/*
 * Turns the rate limit's text into numbers. parseRateLimit() splits at the first slash and hands
 * each side to parsePositive(), which checks the characters before converting, because
 * std::from_chars alone would also take forms such as `1e3` or `inf`.
 */
#include "access/rate_limit.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace velquor {
namespace {

constexpr double kMost = 1e9;

bool isDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decimal digits with an optional fraction (`12`, `0.25`); nothing else (no sign, exponent,
// spaces or special values).
std::optional<double> parsePositive(std::string_view text, bool whole) {
  const size_t dot = text.find('.');
  if (!isDigits(text.substr(0, dot))) return std::nullopt;
  if (dot != std::string_view::npos && (whole || !isDigits(text.substr(dot + 1)))) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Written as a negation so that a NaN would fail too; zero is refused here.
  if (!(value > 0) || value > kMost) return std::nullopt;
  return value;
}

}  // namespace

base::Result<RateLimit> parseRateLimit(std::string_view text) {
  const base::Error fault{
      "expected <requests per second>[/<burst>]: a positive number (at most 1000000000), then "
      "optionally a positive whole number"};
  const size_t slash = text.find('/');
  const auto perSecond = parsePositive(text.substr(0, slash), false);
  if (!perSecond) return fault;
  if (slash == std::string_view::npos) {
    // `0.5` gives a burst of 1 and `2.5` a burst of 3.
    return RateLimit{.perSecond = *perSecond, .burst = std::max(1.0, std::ceil(*perSecond))};
  }
  // A second slash stays in this part and fails the digit check, as in `5/5/5`.
  const auto burst = parsePositive(text.substr(slash + 1), true);
  if (!burst) return fault;
  return RateLimit{.perSecond = *perSecond, .burst = *burst};
}

}  // namespace velquor
