/*
 * Keeps a running total in one atomic double and reports it, with the creation time taken in the
 * constructor, as a family holding a single unlabelled series.
 */
#include "prom/counter.h"

namespace prom {

Counter::Counter(Descriptor descriptor)
    : descriptor_(std::move(descriptor)), created_(std::chrono::system_clock::now()) {}

void Counter::add(double amount) {
  if (!(amount >= 0)) return;  // also refuses NaN
  // Relaxed order is enough because the total publishes no other data.
  value_.fetch_add(amount, std::memory_order_relaxed);
}

std::vector<Descriptor> Counter::describe() const {
  return {{descriptor_.name, descriptor_.help, MetricType::counter, {}}};
}

void Counter::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricSnapshot series;
  series.value = value();
  series.created = created_;
  out.push_back({descriptor_.name, descriptor_.help, MetricType::counter, {std::move(series)}});
}

}  // namespace prom
