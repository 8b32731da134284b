/*
 * Manages counters in a map keyed by their label values. The constructor works out the name order
 * of the labels once, lookups create missing counters, and collect() walks the map, using that
 * order for the labels of each series.
 */
#include "prom/counter_vec.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

namespace prom {

// byName_ is sized from labelNames_, so labelNames_ must stay declared before it.
CounterVec::CounterVec(Descriptor descriptor, std::vector<std::string> labelNames)
    : descriptor_(std::move(descriptor)), labelNames_(std::move(labelNames)), byName_(labelNames_.size()) {
  // For {"type", "status"} the indexes go from {0, 1} to {1, 0}.
  std::iota(byName_.begin(), byName_.end(), 0);
  std::sort(byName_.begin(), byName_.end(), [&](size_t a, size_t b) { return labelNames_[a] < labelNames_[b]; });
  // Sorting puts equal names side by side, so comparing neighbours finds every duplicate.
  for (size_t i = 1; i < byName_.size(); ++i) {
    if (labelNames_[byName_[i - 1]] == labelNames_[byName_[i]]) {
      throw std::invalid_argument(fmt::format("{}: duplicate label name \"{}\"", descriptor_.name, labelNames_[byName_[i]]));
    }
  }
}

Counter& CounterVec::withLabelValues(const std::vector<std::string>& values) {
  if (values.size() != labelNames_.size()) {
    throw std::invalid_argument(fmt::format("{}: {} label values given for {} label names", descriptor_.name,
                                            values.size(), labelNames_.size()));
  }
  // One lock covers both lookup and insertion, so threads asking for the same new values get the
  // same counter.
  std::lock_guard lock(mu_);
  auto it = series_.find(values);
  if (it == series_.end()) it = series_.emplace(values, std::make_unique<Counter>(descriptor_)).first;
  return *it->second;
}

std::vector<Descriptor> CounterVec::describe() const {
  return {{descriptor_.name, descriptor_.help, MetricType::counter, labelNames_}};
}

void CounterVec::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricFamilySnapshot family{descriptor_.name, descriptor_.help, MetricType::counter, {}};
  {
    std::lock_guard lock(mu_);
    family.metrics.reserve(series_.size());
    for (const auto& [values, counter] : series_) {
      MetricSnapshot series;
      for (size_t i : byName_) series.labels.push_back({labelNames_[i], values[i]});
      series.value = counter->value();
      series.created = counter->created();
      family.metrics.push_back(std::move(series));
    }
  }
  out.push_back(std::move(family));
}

}  // namespace prom
