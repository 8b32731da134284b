/*
 * Pins the format chosen for a table of Accept headers, the gzip decision for a table of
 * Accept-Encoding headers, and the exact Content-Type strings. Each row is an independent call of
 * a pure function, so rows can be added or reordered freely, and a failing row prints its header.
 * The Accept rows run from absent and wildcard input through qualities and ordering to mismatched
 * and malformed ranges.
 */
#include "prom/negotiation.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

// Written without blanks after the semicolons, while other rows have them; both spellings must
// parse alike.
constexpr const char* kDelimited = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

TEST(NegotiationTest, ChoosesTheFormat) {
  const struct {
    // Absent and empty are separate cases because they take different paths: nullopt returns
    // before any parsing, while an empty string is split into one empty part that has no slash and
    // is skipped.
    std::optional<std::string_view> accept;
    // Text is also the fallback, so a row expecting it does not by itself show that a text range
    // matched: version 0.0.5 gets text because nothing matched. That is why another row puts a
    // protobuf range behind the same version and expects protobuf.
    Format format;
  } cases[] = {
      {std::nullopt, Format::text},
      {"", Format::text},
      {"*/*", Format::text},
      {"*", Format::text},
      {"application/openmetrics-text; version=1.0.0", Format::text},
      {"application/openmetrics-text;version=1.0.0,application/vnd.google.protobuf;proto=io.prometheus.client."
       "MetricFamily;encoding=delimited;q=0.5",
       Format::protoDelimited},
      {kDelimited, Format::protoDelimited},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text", Format::protoText},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       Format::protoCompactText},
      // Qualities order the ranges; swapping them swaps the answer.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,"
       "text/plain;version=0.0.4;q=0.3",
       Format::protoDelimited},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.3,"
       "text/plain;version=0.0.4;q=0.7",
       Format::text},
      // q=0 does not exclude: it puts the range last, where it still decides.
      {"application/json, application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0",
       Format::protoDelimited},
      // An unparsable quality counts as 0 and loses against the text range.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text;q=high,text/plain;q=0.1",
       Format::text},
      // At equal quality a concrete range comes before a wildcard, otherwise header order.
      {"*/*,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", Format::protoText},
      {"text/plain,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", Format::text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text,text/plain", Format::protoText},
      // Another text version, proto or encoding does not decide; a later range still may.
      {"text/plain;version=0.0.5", Format::text},
      {"text/plain;version=0.0.5,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       Format::protoText},
      {"application/vnd.google.protobuf;proto=other.Family;encoding=delimited", Format::text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json", Format::text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily", Format::text},
      // Comparisons are exact, case included; blanks around names and values are trimmed.
      {"Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited", Format::text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=Delimited", Format::text},
      {"  application / vnd.google.protobuf ; proto = io.prometheus.client.MetricFamily ; encoding = delimited ",
       Format::protoDelimited},
      // Malformed ranges are skipped; a parameter without "=" is ignored.
      {"garbage,a/b/c,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text;flag",
       Format::protoText},
      {";;;,,,", Format::text},
  };
  // The last row, made of semicolons and commas alone, splits into four parts; none has a slash or
  // a "*", so no range is left and the fallback answers.
  for (const auto& c : cases) {
    // The header is read only when present, since dereferencing an empty optional is undefined
    // behaviour.
    EXPECT_EQ(negotiateFormat(c.accept), c.format) << (c.accept ? *c.accept : "<absent>");
  }
}

// "gzip;q=0" is accepted because the text after the semicolon is not read, and "gzip ;q=1" is not
// because the blank before the semicolon is inside the piece.
TEST(NegotiationTest, AcceptsGzipOnlyByExactPiece) {
  const struct {
    std::optional<std::string_view> header;
    // Near misses such as "x-gzip" and "gzipped" would pass a plain substring search, and "GZIP" a
    // comparison that ignores case; these rows rule out both.
    bool gzip;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"gzip", true},
      {"gzip, deflate", true},
      {"deflate,  gzip  ", true},
      {"br;q=1.0, gzip;q=0", true},  // parameters are not looked at
      {"\tgzip\t", true},
      {"GZIP", false},
      {"x-gzip", false},
      {"*", false},
      {"gzipped", false},
      {"gzip ;q=1", false},
      {"deflate", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptsGzip(c.header), c.gzip) << (c.header ? *c.header : "<absent>");
  }
}

// The strings are compared whole, so a change of spacing or parameter order fails here too.
TEST(NegotiationTest, ContentTypes) {
  EXPECT_EQ(contentType(Format::text), "text/plain; version=0.0.4; charset=utf-8");
  // Given back as an Accept header, this value would select the same format, since the blanks
  // after the semicolons are trimmed.
  EXPECT_EQ(contentType(Format::protoDelimited),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited");
  EXPECT_EQ(contentType(Format::protoText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text");
  EXPECT_EQ(contentType(Format::protoCompactText),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text");
}

}  // namespace
}  // namespace prom
