/*
 * Chooses an exposition format from an Accept header and decides whether gzip is accepted. The
 * header is cut at commas into media ranges and each range at semicolons into a type and its
 * parameters; the ranges are then sorted by preference, and the first that maps to a supported
 * format wins. All pieces are views into the caller's text, which must stay alive during the call.
 */
#include "prom/negotiation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace prom {
namespace {

constexpr std::string_view kProtoName = "io.prometheus.client.MetricFamily";

// Empty parts are kept: "a;;b" gives three parts and an empty string gives one empty part. The
// result therefore has at least one element, which is why parseAccept() can use index 0 unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    // When no separator is left, at is npos and substr takes the whole remainder.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string_view trim(std::string_view s, std::string_view blanks) {
  size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(blanks) - begin + 1);
}

std::string_view trimSpaces(std::string_view s) { return trim(s, " "); }

// A quality value; anything that does not parse whole as a number counts as 0.
float parseQuality(std::string_view s) {
  // from_chars does not accept a leading plus sign, so "+0.5" would otherwise count as 0.
  if (s.starts_with('+')) s.remove_prefix(1);
  float q = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), q);
  // An end short of the input means trailing characters, as in "0.5x". NaN has to go because it
  // would break the consistent ordering the sort in parseAccept() needs.
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(q)) return 0;
  return q;
}

// One media range of an Accept header; its views point into the header text, so it must not
// outlive that text.
struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  float quality = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // A parameter's value; a later occurrence replaces an earlier one.
  std::string_view param(std::string_view name) const {
    std::string_view value;
    for (const auto& [n, v] : params) {
      if (n == name) value = v;
    }
    return value;
  }
  int wildcardRank() const { return (type == "*" ? 2 : 0) + (subtype == "*" ? 1 : 0); }
};

std::vector<MediaRange> parseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (std::string_view part : split(header, ',')) {
    std::vector<std::string_view> pieces = split(part, ';');
    std::vector<std::string_view> typeParts = split(pieces[0], '/');
    MediaRange range;
    range.type = trimSpaces(typeParts[0]);
    if (typeParts.size() == 1 && range.type == "*") {
      range.subtype = "*";
    } else if (typeParts.size() == 2) {
      range.subtype = trimSpaces(typeParts[1]);
    } else {
      continue;
    }
    for (size_t i = 1; i < pieces.size(); ++i) {
      size_t eq = pieces[i].find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = trimSpaces(pieces[i].substr(0, eq));
      std::string_view value = trimSpaces(pieces[i].substr(eq + 1));
      // The quality is kept out of params, wherever it stands among them; if it is repeated, the
      // last one counts.
      if (name == "q") {
        range.quality = parseQuality(value);
      } else {
        range.params.emplace_back(name, value);
      }
    }
    ranges.push_back(std::move(range));
  }
  // The sort must be stable, as ranges equal in quality and wildcard rank are to keep their header
  // order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.wildcardRank() < b.wildcardRank();
  });
  return ranges;
}

std::optional<Format> formatOf(const MediaRange& range) {
  if (range.type == "application" && range.subtype == "vnd.google.protobuf" && range.param("proto") == kProtoName) {
    std::string_view encoding = range.param("encoding");
    if (encoding == "delimited") return Format::protoDelimited;
    if (encoding == "text") return Format::protoText;
    if (encoding == "compact-text") return Format::protoCompactText;
  }
  if (range.type == "text" && range.subtype == "plain") {
    std::string_view version = range.param("version");
    if (version.empty() || version == "0.0.4") return Format::text;
  }
  return std::nullopt;
}

}  // namespace

Format negotiateFormat(std::optional<std::string_view> accept) {
  if (!accept) return Format::text;
  for (const MediaRange& range : parseAccept(*accept)) {
    if (auto format = formatOf(range)) return *format;
  }
  return Format::text;
}

bool acceptsGzip(std::optional<std::string_view> acceptEncoding) {
  if (!acceptEncoding) return false;
  for (std::string_view piece : split(*acceptEncoding, ',')) {
    // Blanks go only from the ends of a piece, so "gzip ;q=1" keeps its inner blank and is not
    // accepted.
    piece = trim(piece, " \t\r\n\v\f");
    if (piece == "gzip" || piece.starts_with("gzip;")) return true;
  }
  return false;
}

std::string_view contentType(Format format) {
  switch (format) {
    case Format::protoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
    case Format::protoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
    case Format::protoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text";
    case Format::text: break;
  }
  // Text is returned after the switch, so a value is returned whatever the argument holds.
  return "text/plain; version=0.0.4; charset=utf-8";
}

}  // namespace prom
