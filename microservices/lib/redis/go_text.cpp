/*
 * Writes text as a double-quoted string with escapes, and reads signed integers and durations out
 * of text. Both parsers must use up the whole input; on bad input they return a base::Error whose
 * message shows that input passed through quote(), so control bytes in it come out escaped.
 * quote() steps through the text with decodeUtf8() and lets isPrintable() decide between copying a
 * character and escaping it. No state is kept between calls.
 */
#include "redis/go_text.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace redis {
namespace {

// Decodes one UTF-8 character at text[i]; returns its length, or 0 when the bytes are not UTF-8.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& out) {
  // char may be signed: without the cast, bytes from 0x80 up could turn negative and miss the
  // ranges below.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t length;
  char32_t value;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is refused here, before the loop could read past
  // it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // Reject over-long forms, surrogates and values beyond the Unicode range.
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  out = value;
  return length;
}

bool isPrintable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0xA0) return false;  // C1 controls and the no-break space
  if (c == 0xAD || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  // The mask ignores the plane, so the last two code points of each one match, such as 0xFFFF and
  // 0x1FFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;      // non-characters
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t length = decodeUtf8(text, i, c);
    // Only the one bad byte is escaped and decoding resumes right after it, so a valid character
    // that follows a broken sequence survives.
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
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
  auto fail = [&](const char* why) {
    return base::Error{fmt::format("parsing {}: {}", quote(text), why)};
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail("invalid syntax");
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return fail("invalid syntax");
    // Tested before multiplying, so that magnitude * 10 + 9 still fits. The scan goes on after an
    // overflow because a later non-digit must still be reported as invalid syntax rather than out
    // of range.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
  // without the sign are not.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return fail("value out of range");
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// Adds up number-and-unit pairs under one leading sign: "-1h30m" is minus 90 minutes. For "1.5h",
// whole is 1, fraction 5 and scale 10, giving 3600 s + 5 * 360 s = 5400 s.
base::Result<Duration> parseDuration(std::string_view text) {
  auto invalid = [&] { return base::Error{fmt::format("time: invalid duration {}", quote(text))}; };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number that needs no unit; the sign is already gone, so "-0" passes too.
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();
  // Work in nanoseconds as an unsigned magnitude; anything beyond the signed 64-bit range fails.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    uint64_t whole = 0;
    bool overflow = false;
    size_t digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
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
        // Once another digit might not fit, the rest are read but dropped; scale stops growing
        // with fraction, so their ratio stays right.
        if (fraction <= (kMax - 9) / 10) {
          fraction = fraction * 10 + static_cast<uint64_t>(s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        ++fractionDigits;
      }
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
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
    // Dividing first keeps the product below from wrapping: 2562047h passes, 2562048h is refused.
    if (whole > kMax / perUnit) return invalid();
    uint64_t value = whole * perUnit;
    // The cast drops what is left below one nanosecond, so "1.5ns" gives 1 ns.
    if (fractionDigits > 0) value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(perUnit) / scale));
    if (value > kMax || total > kMax - value) return invalid();
    total += value;
  }
  // A magnitude of 2^63 fits only as a negative number.
  if (!negative && total == kMax) return invalid();
  int64_t signedTotal = negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return Duration(signedTotal);
}

}  // namespace redis
