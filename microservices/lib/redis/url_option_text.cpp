/*
 * Reads the option values of a URL and words the refusals. parseInteger and parseDuration return
 * either the value or an error that shows the refused text through quote(), which keeps control
 * characters and broken UTF-8 out of messages. formDecode undoes the escapes of a query piece and
 * reports no errors. The functions share no state.
 */
#include "redis/url_option_text.h"

#include <cctype>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace redis {
namespace {

bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and the no-break space
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  // The mask drops the lowest bit, so one test catches the last two code points of every plane:
  // 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;      // non-characters
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const base::utf8::Decoded decoded = base::utf8::decode(text, i);
    if (!decoded.valid) {
      // Only one byte is consumed, so decoding resumes at the next one and a broken sequence comes
      // out as one escape per byte.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t c = decoded.rune;
    const size_t length = decoded.size;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(c)) {
          out.append(text.substr(i, length));
        } else if (c < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

base::Result<int64_t> parseInteger(std::string_view text) {
  auto parsed = base::text::parseDecimal(text);
  if (parsed) return *parsed;
  const bool range = parsed.error() == base::text::DecimalError::range;
  return base::Error{fmt::format("parsing {}: {}", quote(text), range ? "value out of range" : "invalid syntax")};
}

base::Result<Duration> parseDuration(std::string_view text) {
  auto invalid = [&] { return base::Error{fmt::format("time: invalid duration {}", quote(text))}; };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, and the sign is already gone, so "+0" and "-0"
  // pass too.
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();
  // Work in nanoseconds as an unsigned magnitude; anything beyond the signed 64-bit range fails.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  // kMax is 2^63, one more than the largest int64_t, because a negative duration may reach that
  // magnitude. The positive case is refused after the loop. "1m30s" adds 60000000000 and
  // 30000000000.
  uint64_t total = 0;
  while (!s.empty()) {
    uint64_t whole = 0;
    bool overflow = false;
    size_t digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      // Tested before multiplying: up to this bound, whole * 10 + 9 still fits within kMax. Once
      // the flag is set the wrapped value no longer matters, as the piece is refused after its
      // last digit.
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    if (overflow) return invalid();
    uint64_t fraction = 0;
    double scale = 1;
    size_t fractionDigits = 0;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        // Fraction digits beyond this precision are skipped rather than refused; fraction and
        // scale stop growing together, so their ratio holds.
        if (fraction <= (kMax - 9) / 10) {
          fraction = fraction * 10 + static_cast<uint64_t>(s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        ++fractionDigits;
      }
    }
    if (digits == 0 && fractionDigits == 0) return invalid();
    size_t unitLength = 0;
    while (unitLength < s.size() && s[unitLength] != '.' && (s[unitLength] < '0' || s[unitLength] > '9')) {
      ++unitLength;
    }
    std::string_view unit = s.substr(0, unitLength);
    if (unit.empty()) {
      return base::Error{fmt::format("time: missing unit in duration {}", quote(text))};
    }
    uint64_t perUnit;
    if (unit == "ns") perUnit = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") perUnit = 1000;
    else if (unit == "ms") perUnit = 1000000;
    else if (unit == "s") perUnit = 1000000000;
    else if (unit == "m") perUnit = 60ull * 1000000000;
    else if (unit == "h") perUnit = 3600ull * 1000000000;
    else return base::Error{fmt::format("time: unknown unit {} in duration {}", quote(unit), quote(text))};
    s.remove_prefix(unitLength);
    // Dividing avoids an overflowing product. For hours the limit is 2562047, so "3000000h" fails
    // here.
    if (whole > kMax / perUnit) return invalid();
    uint64_t value = whole * perUnit;
    // For "1.5s" fraction is 5 and scale 10, which adds 500000000 to 1000000000. What is smaller
    // than a nanosecond is cut off.
    if (fractionDigits > 0) value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(perUnit) / scale));
    if (value > kMax || total > kMax - value) return invalid();
    total += value;
  }
  if (!negative && total == kMax) return invalid();
  // Negating as unsigned is defined even for 2^63, which has no positive int64_t counterpart.
  int64_t signedTotal = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return Duration(signedTotal);
}

std::string formDecode(std::string_view text) {
  auto hex = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // "%2F" gives 2 * 16 + 15 = 47, a "/". A "%" with fewer than two characters after it is
      // copied as it stands.
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}


}  // namespace redis
