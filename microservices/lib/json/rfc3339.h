#pragma once
// RFC 3339 date-times for base::Instant: the strict form "2025-05-26T09:40:42.5+02:00" as written
// in JSON. Writing uses the offset the instant carries ("Z" for offset zero) and the nanoseconds
// with trailing zeros removed (no fraction at all when they are zero). Parsing keeps the offset of
// the text, so every parsed instant is written back in the same offset. Pure functions, safe from
// any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/instant.h"
#include "base/result.h"

namespace json {

// Appends the instant without quotes, e.g. 0001-01-01T00:00:00Z for the zero instant.
void appendRfc3339(std::string& out, const base::Instant& value);
// The same written at p, which must have room for kRfc3339MaxSize bytes; returns the end.
inline constexpr std::size_t kRfc3339MaxSize = 64;
char* writeRfc3339(char* p, const base::Instant& value);

// Parses YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm) with year 0000-9999, a day that exists
// in its month, hour 00-23, minute and second 00-59, one or more fraction digits (digits after the
// ninth ignored) and an offset of hours 00-23 and minutes 00-59. Nothing may follow.
base::Result<base::Instant> parseRfc3339(std::string_view text);

}  // namespace json
