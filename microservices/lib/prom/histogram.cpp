#include "prom/histogram.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace prom {

Histogram::Histogram(Descriptor descriptor, std::vector<double> bounds)
    : descriptor_(std::move(descriptor)),
      bounds_(std::move(bounds)),
      created_(std::chrono::system_clock::now()) {
  if (!bounds_.empty() && std::isinf(bounds_.back()) && bounds_.back() > 0) bounds_.pop_back();
  for (size_t i = 0; i < bounds_.size(); ++i) {
    if (!std::isfinite(bounds_[i]) || (i > 0 && !(bounds_[i - 1] < bounds_[i]))) {
      throw std::invalid_argument("histogram " + descriptor_.name + ": bounds must be finite and strictly ascending");
    }
  }
  counts_.assign(bounds_.size() + 1, 0);
}

void Histogram::observe(double v) {
  // lower_bound finds the first bound >= v, so a value equal to a bound lands in that bucket.
  // NaN compares false with everything and ends up in +Inf, as it is above no bound.
  size_t bucket = std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
  if (std::isnan(v)) bucket = bounds_.size();
  std::lock_guard lock(mu_);
  ++counts_[bucket];
  sum_ += v;
}

MetricSnapshot Histogram::snapshot() const {
  MetricSnapshot series;
  series.created = created_;
  series.buckets.reserve(bounds_.size());
  std::lock_guard lock(mu_);
  uint64_t cumulative = 0;
  for (size_t i = 0; i < bounds_.size(); ++i) {
    cumulative += counts_[i];
    series.buckets.push_back({bounds_[i], cumulative});
  }
  series.sampleCount = cumulative + counts_.back();
  series.sampleSum = sum_;
  return series;
}

std::vector<Descriptor> Histogram::describe() const {
  return {{descriptor_.name, descriptor_.help, MetricType::histogram, {}}};
}

void Histogram::collect(std::vector<MetricFamilySnapshot>& out) const {
  out.push_back({descriptor_.name, descriptor_.help, MetricType::histogram, {snapshot()}});
}

}  // namespace prom
