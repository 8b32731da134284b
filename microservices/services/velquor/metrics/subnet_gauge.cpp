/*
 * Ranks subnets by connected peers, folds those past a limit into one series and hands the result
 * to metric collection. set() turns the counts into finished series and replaces the stored ones;
 * collect() copies what is stored, so it reads no peer data itself. Both meet at series_, guarded
 * by mutex_.
 */
#include "metrics/subnet_gauge.h"

#include <algorithm>

namespace velquor {
namespace {

constexpr const char* kName = "velquor_subnet_connected_peers";
constexpr const char* kHelp = "Number of connected peers per subnet";
constexpr const char* kOther = "other";

}  // namespace

std::vector<std::pair<std::string, double>> subnetSeries(const SubnetCounts& counts, size_t limit) {
  // Points at the ids inside `counts` instead of copying them, so `counts` must outlive the
  // ranking.
  std::vector<std::pair<const std::string*, int64_t>> ranked;
  ranked.reserve(counts.size());
  for (const auto& [id, count] : counts) ranked.emplace_back(&id, count.connected);
  // Stable: equal counts keep the ascending id order of the map.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Merges equal labels: with limit 1, x=4, y=2, z=1 become x=4 and other=3.
  std::map<std::string, double> series;
  for (size_t i = 0; i < ranked.size(); ++i) {
    const std::string& label = i < limit ? *ranked[i].first : std::string(kOther);
    series[label] += static_cast<double>(ranked[i].second);
  }
  return {series.begin(), series.end()};
}

void SubnetGauge::set(const SubnetCounts& counts) {
  // Ranked before the lock is taken, so a concurrent collect() waits for the move alone.
  auto series = subnetSeries(counts);
  std::lock_guard lock(mutex_);
  series_ = std::move(series);
}

std::vector<prom::Descriptor> SubnetGauge::describe() const {
  return {{kName, kHelp, prom::MetricType::gauge, {"subnet"}}};
}

void SubnetGauge::collect(std::vector<prom::MetricFamilySnapshot>& out) const {
  prom::MetricFamilySnapshot family{kName, kHelp, prom::MetricType::gauge, {}};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [subnet, value] : series_) {
      prom::MetricSnapshot metric;
      metric.labels.push_back({"subnet", subnet});
      metric.value = value;
      family.metrics.push_back(std::move(metric));
    }
  }
  out.push_back(std::move(family));
}

}  // namespace velquor
