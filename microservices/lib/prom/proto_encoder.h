#pragma once
// The Prometheus exposition in Protocol Buffers (io.prometheus.client.MetricFamily): conversion of
// snapshots to messages, and the three wire forms: delimited (each message preceded by its length
// as a base-128 varint), text (multi-line protobuf text format) and compact text (one line per
// family); each text block is followed by a newline. Counter and histogram series carry their
// created timestamp when the snapshot has one.
// Pure functions; thread-safe.

#include <string>
#include <vector>

#include "prom/metrics.pb.h"
#include "prom/snapshot.h"

namespace prom {

io::prometheus::client::MetricFamily toProto(const MetricFamilySnapshot& family);

void appendDelimited(std::string& out, const MetricFamilySnapshot& family);
void appendProtoText(std::string& out, const MetricFamilySnapshot& family);
void appendProtoCompactText(std::string& out, const MetricFamilySnapshot& family);

}  // namespace prom
