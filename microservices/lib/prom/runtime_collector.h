#pragma once
// RuntimeCollector: what the C++ runtime of this process can tell about itself, under the prefix
// "cpp_": the number of operating-system threads, the glibc allocator's statistics (mallinfo2),
// and a build-information gauge (value 1) whose labels name the compiler, libstdc++ and Boost
// versions the program was built with.
// Thread-safe: holds no mutable state.

#include <string>

#include "prom/collector.h"

namespace prom {

class RuntimeCollector : public Collector {
 public:
  // Where the thread count is read from ("Threads:" line); tests may point it elsewhere.
  explicit RuntimeCollector(std::string statusPath = "/proc/self/status") : statusPath_(std::move(statusPath)) {}

  std::vector<Descriptor> describe() const override;
  void collect(std::vector<MetricFamilySnapshot>& out) const override;

 private:
  std::string statusPath_;
};

}  // namespace prom
