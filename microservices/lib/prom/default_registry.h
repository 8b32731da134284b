#pragma once
// The registry a process exposes: defaultRegistry() is the one the service serves on /metrics, and
// registerProcessCollectors() gives any other registry the same start (a test's or a benchmark's
// registry that must look like the process's). Both hold the process collector (CPU time, memory,
// descriptors, start time) and the runtime collector (threads, allocator, build information).

#include "base/result.h"
#include "prom/registry.h"

namespace prom {

// Registers the process collector and the runtime collector with `registry`; fails when it holds
// either already.
base::Status registerProcessCollectors(Registry& registry);

// The process-wide registry, holding the process and runtime collectors from its first use on.
// Never destroyed: scrapes may run while static objects go away.
Registry& defaultRegistry();

}  // namespace prom
