/*
 * Keeps one Histogram for each distinct list of label values, made on first request from a shared
 * descriptor and shared bounds. The constructor checks names and bounds up front. Lookup and
 * collection lock the same mutex around the series map, while callers observe on the returned
 * histogram without it.
 */
#include "prom/histogram_vec.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

namespace prom {

// byName_ is sized from labelNames_, so labelNames_ must stay declared before it in the class.
HistogramVec::HistogramVec(Descriptor descriptor, std::vector<std::string> labelNames,
                           std::vector<double> bounds)
    : descriptor_(std::move(descriptor)),
      labelNames_(std::move(labelNames)),
      byName_(labelNames_.size()),
      bounds_(std::move(bounds)) {
  // Positions are sorted, not the names, since values arrive in declared order: names route,
  // method give byName_ 1, 0.
  std::iota(byName_.begin(), byName_.end(), 0);
  std::sort(byName_.begin(), byName_.end(),
            [&](size_t a, size_t b) { return labelNames_[a] < labelNames_[b]; });
  for (size_t i = 0; i < byName_.size(); ++i) {
    const std::string& name = labelNames_[byName_[i]];
    // After sorting, equal names are neighbours, so one comparison with the preceding name finds
    // duplicates.
    if (name == "le" || (i > 0 && labelNames_[byName_[i - 1]] == name)) {
      throw std::invalid_argument(fmt::format("{}: label name \"{}\" not allowed", descriptor_.name, name));
    }
  }
  Histogram check(descriptor_, bounds_);  // throws on bad bounds now rather than at first use
}

Histogram& HistogramVec::withLabelValues(const std::vector<std::string>& values) {
  if (values.size() != labelNames_.size()) {
    throw std::invalid_argument(fmt::format("{}: {} label values given for {} label names",
                                            descriptor_.name, values.size(), labelNames_.size()));
  }
  // One lock spans search and insertion, so two threads asking for the same new values get the
  // same histogram.
  std::lock_guard lock(mu_);
  auto it = series_.find(values);
  if (it == series_.end()) {
    it = series_.emplace(values, std::make_unique<Histogram>(descriptor_, bounds_)).first;
  }
  // The map holds a pointer and entries are not erased, so the reference survives later
  // insertions.
  return *it->second;
}

std::vector<Descriptor> HistogramVec::describe() const {
  return {{descriptor_.name, descriptor_.help, MetricType::histogram, labelNames_}};
}

void HistogramVec::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricFamilySnapshot family{descriptor_.name, descriptor_.help, MetricType::histogram, {}};
  {
    std::lock_guard lock(mu_);
    family.metrics.reserve(series_.size());
    for (const auto& [values, histogram] : series_) {
      MetricSnapshot series = histogram->snapshot();
      for (size_t i : byName_) series.labels.push_back({labelNames_[i], values[i]});
      family.metrics.push_back(std::move(series));
    }
  }
  // Appended after the lock is released, so growing the caller's vector does not hold up
  // withLabelValues().
  out.push_back(std::move(family));
}

}  // namespace prom
