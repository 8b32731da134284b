#pragma once
// CounterVec: a family of counters told apart by label values, e.g. operations by "type" and
// "status". A series comes into being, at zero and with its own creation time, the first time its
// label values are asked for; a family with no series yet reports nothing.
// Thread-safe: withLabelValues() may be called from any thread; the returned counter lives as
// long as the family and is itself thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/counter.h"

namespace prom {

class CounterVec : public Collector {
 public:
  // Label names must be distinct; a duplicate throws std::invalid_argument.
  CounterVec(Descriptor descriptor, std::vector<std::string> labelNames);

  // The series of these label values, given in the order of the label names; created on first use.
  // A wrong number of values throws std::invalid_argument, as it is a programming fault.
  Counter& withLabelValues(const std::vector<std::string>& values);

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Descriptor descriptor_;
  std::vector<std::string> labelNames_;
  std::vector<size_t> byName_;  // indexes of labelNames_ in ascending name order
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Counter>> series_;
};

}  // namespace prom
