#pragma once
// Conversions of JSON number texts (as handed out by Reader::readNumber) into C++ values, with
// the strictness a typed field needs: an integer refuses a fraction, an exponent and any value
// outside the signed 64-bit range (80.0 and 8e1 included); a double refuses a magnitude too large
// for a 64-bit float, while a value too small rounds to the nearest double (0 included). Pure
// functions, safe from any thread.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace json {

base::Result<int64_t> parseInteger(std::string_view number);
base::Result<double> parseDouble(std::string_view number);

}  // namespace json
