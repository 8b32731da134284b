#pragma once
// The texts of Redis URL options: strict decimal integers ("db", "pool_size") and durations such as
// "1m30s" ("dial_timeout"), refused with error texts in the URL's own wording, and the quoting with
// escapes for unprintable characters that those texts use. Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "redis/options.h"

namespace redis {

// The text between double quotes; quotes and backslashes escaped, \n \t and the like for control
// characters, \xNN for bytes that are not UTF-8, \uNNNN for other unprintable characters.
std::string quote(std::string_view text);

// An optional sign and decimal digits, within 64 bits. Error: `parsing "x": invalid syntax` or
// `parsing "x": value out of range`.
base::Result<int64_t> parseInteger(std::string_view text);

// Percent-decoding of a query piece, "+" standing for a space. Lenient on purpose, unlike
// base::text::percentDecode: the secret options are looked for before the escapes are checked
// (their values are masked in the very error text that reports a malformed escape), so a "%"
// followed by two bytes that are not hex digits still decodes here, as it always has.
std::string formDecode(std::string_view text);

// One or more decimal numbers (fractions allowed), each with a unit among ns, us (or with the micro
// sign), ms, s, m and h, the whole optionally signed; "0" alone is zero.
base::Result<Duration> parseDuration(std::string_view text);

}  // namespace redis
