#include "prom/default_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "prom/gauge.h"

namespace prom {
namespace {

// The process-wide registry, and a registry given the same start, hold the process and runtime
// metrics; their names are taken, so registering one again is refused.
TEST(DefaultRegistryTest, HoldsProcessAndRuntimeMetrics) {
  Registry own;
  ASSERT_TRUE(registerProcessCollectors(own).ok());
  for (Registry* registry : {&defaultRegistry(), &own}) {
    auto families = registry->gather();
    ASSERT_TRUE(families.ok()) << families.error();
    std::set<std::string> names;
    for (const auto& f : *families) names.insert(f.name);
    for (const char* name : {"process_cpu_seconds_total", "process_open_fds", "process_max_fds",
                             "process_virtual_memory_bytes", "process_resident_memory_bytes",
                             "process_start_time_seconds", "cpp_threads",
                             "cpp_memstats_inuse_bytes", "cpp_info"}) {
      EXPECT_TRUE(names.count(name)) << name;
    }
    EXPECT_FALSE(names.count("process_virtual_memory_max_bytes"));  // declared, never reported
    EXPECT_FALSE(registry
                     ->registerCollector(std::make_shared<Gauge>(
                         Descriptor{"process_open_fds", "Number of open file descriptors."}))
                     .ok());
  }
  EXPECT_FALSE(registerProcessCollectors(own).ok());
}

}  // namespace
}  // namespace prom
