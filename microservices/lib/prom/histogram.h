#pragma once
// Histogram: counts observations into fixed buckets given by ascending upper bounds, and keeps
// their sum and count. An observation lands in the first bucket whose bound is greater than or
// equal to it; one above every bound lands only in the implicit +Inf bucket. Snapshots report the
// buckets cumulatively. It remembers its creation time for the protobuf exposition.
// Thread-safe: observe() and collect() may run concurrently; a snapshot is always consistent
// (the +Inf count, the sum and the finite buckets describe the same set of observations).

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "prom/collector.h"

namespace prom {

// The bucket bounds used when a metric has no reason to choose its own, in seconds.
inline const std::vector<double> kDefaultBuckets{.005, .01, .025, .05, .1, .25, .5, 1, 2.5, 5, 10};

class Histogram : public Collector {
 public:
  // `bounds` must be strictly ascending and finite (a trailing +Inf is dropped, as it is implied);
  // anything else throws std::invalid_argument, as it is a programming fault.
  Histogram(Descriptor descriptor, std::vector<double> bounds);

  void observe(double v);

  // A snapshot of the single series.
  MetricSnapshot snapshot() const;
  std::chrono::system_clock::time_point created() const { return created_; }

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Descriptor descriptor_;
  std::vector<double> bounds_;
  std::chrono::system_clock::time_point created_;
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;  // per bucket, not cumulative; the last one is +Inf
  double sum_ = 0;
};

}  // namespace prom
