#pragma once
// The Prometheus text exposition format, version 0.0.4: per family a HELP line, a TYPE line and
// one line per sample; histograms as cumulative _bucket lines with "le" (ending with +Inf), _sum
// and _count; summaries as "quantile" lines, _sum and _count. No timestamps are written.
// Pure functions; thread-safe.

#include <string>
#include <vector>

#include "prom/snapshot.h"

namespace prom {

// Appends one family to `out`.
void appendText(std::string& out, const MetricFamilySnapshot& family);

// The whole exposition of `families`, in the order given.
std::string encodeText(const std::vector<MetricFamilySnapshot>& families);

}  // namespace prom
