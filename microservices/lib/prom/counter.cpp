#include "prom/counter.h"

namespace prom {

Counter::Counter(Desc desc) : desc_(std::move(desc)), created_(std::chrono::system_clock::now()) {}

void Counter::add(double amount) {
  if (!(amount >= 0)) return;  // also refuses NaN
  value_.fetch_add(amount, std::memory_order_relaxed);
}

std::vector<Descriptor> Counter::describe() const {
  return {{desc_.name, desc_.help, MetricType::kCounter, {}}};
}

void Counter::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricSnapshot series;
  series.value = value();
  series.created = created_;
  out.push_back({desc_.name, desc_.help, MetricType::kCounter, {std::move(series)}});
}

}  // namespace prom
