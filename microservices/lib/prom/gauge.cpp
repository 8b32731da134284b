#include "prom/gauge.h"

namespace prom {

std::vector<Descriptor> Gauge::describe() const {
  return {{desc_.name, desc_.help, MetricType::kGauge, {}}};
}

void Gauge::collect(std::vector<MetricFamilySnapshot>& out) const {
  MetricSnapshot series;
  series.value = value();
  out.push_back({desc_.name, desc_.help, MetricType::kGauge, {std::move(series)}});
}

}  // namespace prom
