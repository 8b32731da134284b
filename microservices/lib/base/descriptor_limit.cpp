/*
 * Reads the process's soft descriptor limit and raises it to the hard one, leaving the system
 * untouched when the two are already equal.
 */
#include "base/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace base {

Status raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Error{std::string("getrlimit(RLIMIT_NOFILE): ") + std::strerror(errno)};
  }
  if (limit.rlim_cur == limit.rlim_max) return {};
  // rlim_max goes back as it was read; raising only the soft limit needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return Error{std::string("setrlimit(RLIMIT_NOFILE): ") + std::strerror(errno)};
  }
  return {};
}

uint64_t softDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<uint64_t>::max();
  return limit.rlim_cur;
}

}  // namespace base
