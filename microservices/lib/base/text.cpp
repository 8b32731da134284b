/*
 * Strict decimal parsing and percent-decoding work byte by byte and hand a refusal back as a
 * value, with no exception of their own. Both escape routines judge digits through hexDigitValue
 * and report the same offset, so a text in which findMalformedEscape finds nothing also decodes.
 */
#include "base/text.h"

#include <cctype>
#include <limits>

namespace base::text {

Result<int64_t, DecimalError> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Unexpected{DecimalError::syntax};
  // Accumulate as a negative number so that the int64 minimum fits; keep checking the syntax
  // after an overflow so that a non-digit is reported as such.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Unexpected{DecimalError::syntax};
    const int digit = c - '0';
    // Division truncates toward zero, so this tests exactly whether value * 10 - digit would pass
    // below kMin, without computing it. With value -922337203685477580, digit 8 gives that same
    // bound and is accepted as the minimum; digit 9 gives -922337203685477579 and overflows.
    if (overflow || value < (kMin + digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 - digit;
    }
  }
  if (overflow) return Unexpected{DecimalError::range};
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow:
    // "9223372036854775808" ends here.
    if (value == kMin) return Unexpected{DecimalError::range};
    value = -value;
  }
  return value;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<MalformedEscape> findMalformedEscape(std::string_view text) {
  // A good escape is skipped whole; a search starting past the end simply finds nothing.
  for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
    // The length test must come first, as it keeps both digit reads inside the text.
    if (text.size() - i < 3 || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) {
      return MalformedEscape{i};
    }
  }
  return std::nullopt;
}

Result<std::string, MalformedEscape> percentDecode(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return Unexpected{MalformedEscape{i}};
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return Unexpected{MalformedEscape{i}};
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus == Plus::space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string lowerFirst(std::string text) {
  // The unsigned cast matters because std::tolower is undefined for negative values other than
  // EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace base::text
