#pragma once
// Counter: a monotonically growing double, e.g. the number of requests served. It remembers when it
// was created, which the protobuf exposition reports as the series' created timestamp.
// Thread-safe: add() and value() are lock-free atomics and may run concurrently with collect().

#include <atomic>
#include <chrono>

#include "prom/collector.h"

namespace prom {

class Counter : public Collector {
 public:
  explicit Counter(Descriptor descriptor);

  // Adds one.
  void inc() { add(1); }
  // Adds `amount`; a negative amount would break monotonicity and is ignored.
  void add(double amount);
  double value() const { return value_.load(std::memory_order_relaxed); }
  std::chrono::system_clock::time_point created() const { return created_; }

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Descriptor descriptor_;
  std::atomic<double> value_{0};
  std::chrono::system_clock::time_point created_;
};

}  // namespace prom
