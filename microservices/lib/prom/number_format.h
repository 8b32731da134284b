#pragma once
// The number form of the Prometheus text format: 0, 1 and -1 plainly, NaN, +Inf and -Inf, and any
// other double in the shortest digits that read back to the same value, in plain notation when the
// decimal exponent is within [-4, 5] and in exponent notation otherwise ("1e+06", "1.5e-05").
// Pure function; thread-safe.

#include <string>

namespace prom {

void appendNumber(std::string& out, double v);
std::string formatNumber(double v);

}  // namespace prom
