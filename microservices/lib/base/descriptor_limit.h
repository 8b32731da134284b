#pragma once
// The process's limit on open file descriptors. The soft limit defaults to 1024 on most hosts,
// far below what a server with a thread and a socket per connection needs, so the entry point
// raises it to the hard limit before anything opens a socket. Thread-safe, but meant for the
// start of the process.

#include <cstdint>

#include "base/result.h"

namespace base {

// Raises the soft RLIMIT_NOFILE to the hard limit; an error names the failed system call.
Status raiseDescriptorLimit();

// The current soft RLIMIT_NOFILE (RLIM_INFINITY as the largest uint64_t); 1024 when it cannot
// be read.
uint64_t softDescriptorLimit();

}  // namespace base
