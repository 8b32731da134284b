#pragma once
// Collector: anything the registry can ask for metric families. A collector declares up front the
// families it may report (so the registry can refuse clashing registrations) and on each gather
// appends snapshots of its current values. Implementations must allow collect() from any thread,
// concurrently with updates and with other collect() calls.

#include <string>
#include <vector>

#include "prom/snapshot.h"

namespace prom {

// What a collector declares about one family it may report. A metric is made from one that gives
// its name and help text (`Counter(Descriptor{"ops_total", "Operations"})`); the metric itself
// states its type and label names.
struct Descriptor {
  std::string name;
  std::string help;
  MetricType type = MetricType::untyped;
  std::vector<std::string> labelNames = {};  // in declaration order
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

class Collector {
 public:
  virtual ~Collector() = default;

  // The families this collector may report; fixed for the collector's life.
  virtual std::vector<Descriptor> describe() const = 0;

  // Appends one snapshot per family that currently has values (families without series may be
  // appended empty; the registry leaves them out).
  virtual void collect(std::vector<MetricFamilySnapshot>& out) const = 0;
};

}  // namespace prom
