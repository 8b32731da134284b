#pragma once
// ProcessCollector: the standard process_* metrics of the running process, read from Linux's
// /proc on every collect: CPU time, open descriptors and their limit (the soft RLIMIT_NOFILE),
// virtual and resident memory, start time in whole seconds since the epoch. Three reads are made
// in order (process times, memory, descriptors); when one fails, its metrics and those of the
// reads after it are left out of that collect, without error.
// Thread-safe: holds no mutable state.

#include <string>

#include "prom/collector.h"

namespace prom {

class ProcessCollector : public Collector {
 public:
  // Where the process's files are read from; tests point these at prepared copies.
  struct Sources {
    std::string self = "/proc/self";  // holds stat, statm and fd/
    std::string systemStat = "/proc/stat";  // holds the boot time "btime"
  };

  ProcessCollector() : ProcessCollector(Sources{}) {}
  explicit ProcessCollector(Sources sources) : sources_(std::move(sources)) {}

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  Sources sources_;
};

}  // namespace prom
