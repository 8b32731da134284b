#pragma once
// Registry: the set of collectors whose metrics one exposition serves. Registration refuses
// anything that would make the exposition ambiguous: the same collector twice, a family name that
// is already registered (with the same or another help text, kind or label names), or invalid
// names. gather() collects every collector and returns the families sorted by name, each family's
// series sorted by their label values, leaving out families without series.
// Thread-safe: register and gather may run concurrently from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "prom/collector.h"

namespace prom {

class Registry {
 public:
  base::Status registerCollector(std::shared_ptr<Collector> collector);

  // Snapshots of every registered family; fails when the collected families are inconsistent
  // (a family reported twice, or two series of a family with the same label values).
  base::Result<std::vector<MetricFamilySnapshot>> gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;  // in order of registration
  std::vector<Descriptor> descriptors_;
};

}  // namespace prom
