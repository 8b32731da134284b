#pragma once
// HistogramVec: a family of histograms told apart by label values, all with the same bucket bounds,
// e.g. request durations by route. A series comes into being, empty and with its own creation
// time, the first time its label values are asked for; a family with no series yet reports
// nothing.
// Thread-safe: withLabelValues() may be called from any thread; the returned histogram lives as
// long as the family and is itself thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prom/collector.h"
#include "prom/histogram.h"

namespace prom {

class HistogramVec : public Collector {
 public:
  // Label names must be distinct and must not be "le"; bounds as for Histogram. Anything else
  // throws std::invalid_argument.
  HistogramVec(Descriptor descriptor, std::vector<std::string> labelNames, std::vector<double> bounds);

  // The series of these label values, given in the order of the label names; created on first use.
  // A wrong number of values throws std::invalid_argument, as it is a programming fault.
  Histogram& withLabelValues(const std::vector<std::string>& values);

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Descriptor descriptor_;
  std::vector<std::string> labelNames_;
  std::vector<size_t> byName_;  // indexes of labelNames_ in ascending name order
  std::vector<double> bounds_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Histogram>> series_;
};

}  // namespace prom
