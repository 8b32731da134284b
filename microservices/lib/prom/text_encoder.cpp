/*
 * Renders metric snapshots as text by appending to one string that the caller owns. encodeText
 * walks the families in order; appendText writes a family's two header lines, then picks by the
 * family's type which fields of each series become samples, and appendSample builds each sample
 * line. Nothing is sorted or checked here, so names, labels and buckets come out in the order the
 * snapshot holds them.
 */
#include "prom/text_encoder.h"

#include <limits>

#include "prom/number_format.h"

namespace prom {
namespace {

// A value outside the enumerators also ends as "untyped", since the switch has no default and
// control falls through to the last return.
const char* typeName(MetricType type) {
  switch (type) {
    case MetricType::counter: return "counter";
    case MetricType::gauge: return "gauge";
    case MetricType::summary: return "summary";
    case MetricType::histogram: return "histogram";
    case MetricType::untyped: break;
  }
  return "untyped";
}

// Quotes pass unchanged because help text is not enclosed in them. A raw newline would end the
// comment line and leave the rest to be parsed as a sample.
void appendHelp(std::string& out, const std::string& help) {
  for (char c : help) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
}

// The value sits between double quotes, so a quote inside must be escaped too, or it would end the
// value early.
void appendLabelValue(std::string& out, const std::string& value) {
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
}

// One sample line: name+suffix, the series' labels plus an optional extra one, the value.
void appendSample(std::string& out, const std::string& name, const char* suffix, const MetricSnapshot& series,
                  const char* extraName, double extraValue, double value) {
  out += name;
  out += suffix;
  // With neither own labels nor an extra one the braces are left out altogether, as in `u -2.5`.
  if (!series.labels.empty() || extraName) {
    out += '{';
    bool first = true;
    for (const auto& label : series.labels) {
      if (!first) out += ',';
      first = false;
      out += label.name;
      out += "=\"";
      appendLabelValue(out, label.value);
      out += '"';
    }
    if (extraName) {
      // `first` is still true when the series has no labels of its own, which gives {le="0.5"}
      // without a leading comma.
      if (!first) out += ',';
      out += extraName;
      out += "=\"";
      appendNumber(out, extraValue);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  appendNumber(out, value);
  out += '\n';
}

}  // namespace

void appendText(std::string& out, const MetricFamilySnapshot& family) {
  out += "# HELP ";
  out += family.name;
  out += ' ';
  appendHelp(out, family.help);
  out += "\n# TYPE ";
  out += family.name;
  out += ' ';
  out += typeName(family.type);
  out += '\n';
  for (const auto& series : family.metrics) {
    switch (family.type) {
      case MetricType::summary:
        for (const auto& q : series.quantiles) appendSample(out, family.name, "", series, "quantile", q.quantile, q.value);
        appendSample(out, family.name, "_sum", series, nullptr, 0, series.sampleSum);
        appendSample(out, family.name, "_count", series, nullptr, 0, static_cast<double>(series.sampleCount));
        break;
      case MetricType::histogram:
        // The counts are cumulative already, so they are written as they stand and not added up
        // here.
        for (const auto& b : series.buckets) {
          appendSample(out, family.name, "_bucket", series, "le", b.upperBound, static_cast<double>(b.cumulativeCount));
        }
        // Written even when `buckets` is empty, so a histogram has at least this bucket, equal to
        // its _count.
        appendSample(out, family.name, "_bucket", series, "le", std::numeric_limits<double>::infinity(), static_cast<double>(series.sampleCount));
        appendSample(out, family.name, "_sum", series, nullptr, 0, series.sampleSum);
        appendSample(out, family.name, "_count", series, nullptr, 0, static_cast<double>(series.sampleCount));
        break;
      default:
        appendSample(out, family.name, "", series, nullptr, 0, series.value);
    }
  }
}

std::string encodeText(const std::vector<MetricFamilySnapshot>& families) {
  std::string out;
  for (const auto& family : families) appendText(out, family);
  return out;
}

}  // namespace prom
