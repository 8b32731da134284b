/*
 * Reports the gauge's current value as a family with one unlabelled series, leaving the creation
 * time unset.
 */
#include "prom/gauge.h"

namespace prom {

std::vector<Descriptor> Gauge::describe() const {
  return {{descriptor_.name, descriptor_.help, MetricType::gauge, {}}};
}

void Gauge::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricSnapshot series;
  series.value = value();
  out.push_back({descriptor_.name, descriptor_.help, MetricType::gauge, {std::move(series)}});
}

}  // namespace prom
