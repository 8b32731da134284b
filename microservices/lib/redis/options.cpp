/*
 * Fills in the settings that options leave unset and converts between addresses and their host
 * part, keeping no state between calls.
 */
#include "redis/options.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "redis/deadline.h"

namespace redis {

int defaultPoolSize() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = 0;
  // Counts only processors this process may run on, so 4 of 64 give 40. On failure the hardware
  // count stands in, which may be 0, hence the floor of 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) processors = CPU_COUNT(&set);
  if (processors <= 0) processors = static_cast<int>(std::thread::hardware_concurrency());
  return 10 * std::max(processors, 1);
}

EffectiveSettings effectiveSettings(const Options& options) {
  EffectiveSettings s;
  s.protocol = options.protocol < 2 ? 3 : options.protocol;
  s.poolSize = options.poolSize > 0 ? options.poolSize : defaultPoolSize();
  s.maxRetries = std::max(options.maxRetries, 0);
  s.dialTimeout = options.dialTimeout > Duration::zero() ? options.dialTimeout : std::chrono::seconds(5);
  s.readTimeout = options.readTimeout == Duration::zero() ? std::chrono::seconds(3) : options.readTimeout;
  // Needs the read limit resolved above: zero inherits it, even a negative one.
  s.writeTimeout = options.writeTimeout == Duration::zero() ? s.readTimeout : options.writeTimeout;
  if (options.poolTimeout > Duration::zero()) {
    s.poolTimeout = options.poolTimeout;
  } else if (s.readTimeout > Duration::zero()) {
    // The default 3 s read limit gives a 4 s wait; saturating keeps a huge limit from overflowing.
    s.poolTimeout = addSaturating(s.readTimeout, std::chrono::seconds(1));
  } else {
    s.poolTimeout = std::chrono::seconds(30);
  }
  return s;
}

std::string hostOfAddress(const std::string& address) {
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    // "[::1]:6379" closes at 4, so 3 characters are taken: "::1".
    return address.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return address.substr(0, address.rfind(':'));
}

std::string joinHostPort(const std::string& host, std::string_view port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

}  // namespace redis
