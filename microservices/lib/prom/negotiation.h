#pragma once
// Content negotiation of a scrape: which exposition format an Accept header asks for, and whether
// an Accept-Encoding header accepts gzip. Both take the first occurrence of the header (absent is
// std::nullopt) and compare names and values exactly, case included. OpenMetrics is never chosen;
// anything undecided gets the text format 0.0.4.
// Pure functions; thread-safe.

#include <optional>
#include <string_view>

namespace prom {

enum class Format { text, protoDelimited, protoText, protoCompactText };

// Media ranges are ordered by quality (absent: 1, unparsable: 0), then concrete before "*", then
// header order; the first one naming a supported format decides.
Format negotiateFormat(std::optional<std::string_view> accept);

// True when a comma-separated piece, trimmed, is "gzip" or begins with "gzip;".
bool acceptsGzip(std::optional<std::string_view> acceptEncoding);

// The Content-Type value of a format.
std::string_view contentType(Format format);

}  // namespace prom
