/*
 * Fills a registry with the process and runtime collectors, and builds the process-wide registry
 * that way on first use.
 */
#include "prom/default_registry.h"

#include <memory>

#include "prom/process_collector.h"
#include "prom/runtime_collector.h"

namespace prom {

base::Status registerProcessCollectors(Registry& registry) {
  if (auto process = registry.registerCollector(std::make_shared<ProcessCollector>()); !process) {
    return process;
  }
  return registry.registerCollector(std::make_shared<RuntimeCollector>());
}

Registry& defaultRegistry() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static Registry* registry = [] {
    auto* r = new Registry;
    (void)registerProcessCollectors(*r);  // a fresh registry refuses neither
    return r;
  }();
  return *registry;
}

}  // namespace prom
