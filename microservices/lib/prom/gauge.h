#pragma once
// Gauge: a double that can go up and down, e.g. the number of peers known right now.
// Thread-safe: every operation is a lock-free atomic and may run concurrently with collect().

#include <atomic>

#include "prom/collector.h"

namespace prom {

class Gauge : public Collector {
 public:
  explicit Gauge(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  void set(double v) { value_.store(v, std::memory_order_relaxed); }
  void inc() { add(1); }
  void dec() { add(-1); }
  void add(double amount) { value_.fetch_add(amount, std::memory_order_relaxed); }
  double value() const { return value_.load(std::memory_order_relaxed); }

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Descriptor descriptor_;
  std::atomic<double> value_{0};
};

}  // namespace prom
