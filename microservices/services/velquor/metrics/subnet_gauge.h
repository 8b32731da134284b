#pragma once
// velquor_subnet_connected_peers{subnet}: connected peers per subnet, set by the metrics refresh.
// Subnet ids come from clients, so the label values are bounded: the 256 subnets with the most
// connected peers (ties in ascending id order) get a series each, and the rest are summed under
// subnet="other" (which also holds a subnet that is itself named "other"). Series of subnets that
// are gone disappear at the next refresh.
// Thread-safe: set() and collect() may run concurrently.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "prom/collector.h"
#include "registry/subnet_view.h"

namespace velquor {

inline constexpr size_t kSubnetSeriesLimit = 256;

// The series to expose for `counts`: at most `limit` subnets by connected peers plus "other".
std::vector<std::pair<std::string, double>> subnetSeries(const SubnetCounts& counts,
                                                         size_t limit = kSubnetSeriesLimit);

class SubnetGauge : public prom::Collector {
 public:
  void set(const SubnetCounts& counts);

  std::vector<prom::Descriptor> describe() const override;
  void collect(std::vector<prom::MetricFamilySnapshot>& out) const override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, double>> series_;
};

}  // namespace velquor
