#pragma once
// Plain snapshots of metric values: what a collector hands to the registry on each gather and what
// the encoders write. They own their data and share nothing with the live metrics, so they can be
// encoded after the metrics have moved on. Not synchronised: a snapshot belongs to one thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace prom {

enum class MetricType { counter, gauge, summary, untyped, histogram };

struct LabelPair {
  std::string name;
  std::string value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

struct BucketSnapshot {
  double upperBound = 0;
  uint64_t cumulativeCount = 0;  // observations at or below upperBound
};

struct QuantileSnapshot {
  double quantile = 0;
  double value = 0;
};

// One series. `value` serves counters, gauges and untyped metrics; the sample fields serve
// summaries and histograms. Buckets hold finite bounds only: the +Inf bucket is `sampleCount`.
struct MetricSnapshot {
  std::vector<LabelPair> labels;  // ascending by label name
  double value = 0;
  uint64_t sampleCount = 0;
  double sampleSum = 0;
  std::vector<BucketSnapshot> buckets;
  std::vector<QuantileSnapshot> quantiles;
  std::optional<std::chrono::system_clock::time_point> created;  // counters and histograms
};

struct MetricFamilySnapshot {
  std::string name;
  std::string help;
  MetricType type = MetricType::untyped;
  std::vector<MetricSnapshot> metrics;
};

}  // namespace prom
