#pragma once
// Small text routines that several layers share: strict decimal integers, percent-decoding and the
// check for malformed escapes, hexadecimal digits, and the lower-case first letter of a system
// error text. Each layer words its own error messages from the kinds returned here. Pure
// functions, safe from any thread. (UTF-8 decoding has its own home in utf8.h.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base::text {

// Why a decimal text was refused. Syntax wins over range: "99999999999999999999x" is syntax.
enum class DecimalError { syntax, range };

// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within the int64
// range. Leading zeros are allowed ("007").
Result<int64_t, DecimalError> parseDecimal(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hexDigitValue(char c);

// Where percent-decoding stopped: the offset of the "%" that is not followed by two hex digits.
struct MalformedEscape {
  std::size_t offset;
};

// The offset of the first malformed escape in `text`, if any.
std::optional<MalformedEscape> findMalformedEscape(std::string_view text);

// What a "+" stands for: itself (paths) or a space (form-encoded query pieces).
enum class Plus { literal, space };

// Decodes every "%XX" escape of `text` (XX two hex digits of either case).
Result<std::string, MalformedEscape> percentDecode(std::string_view text, Plus plus);

// `text` with its first byte in lower case, for system error texts quoted inside messages of the
// lower-case style ("address already in use").
std::string lowerFirst(std::string text);

}  // namespace base::text
