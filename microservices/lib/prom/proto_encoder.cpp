#include "prom/proto_encoder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

namespace prom {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType protoType(MetricType type) {
  switch (type) {
    case MetricType::counter: return pb::COUNTER;
    case MetricType::gauge: return pb::GAUGE;
    case MetricType::summary: return pb::SUMMARY;
    case MetricType::histogram: return pb::HISTOGRAM;
    case MetricType::untyped: break;
  }
  return pb::UNTYPED;
}

void setTimestamp(google::protobuf::Timestamp* ts, std::chrono::system_clock::time_point t) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t seconds = nanos / 1'000'000'000;
  int64_t rest = nanos % 1'000'000'000;
  if (rest < 0) {  // nanos of a Timestamp are never negative
    rest += 1'000'000'000;
    --seconds;
  }
  ts->set_seconds(seconds);
  ts->set_nanos(static_cast<int32_t>(rest));
}

}  // namespace

pb::MetricFamily toProto(const MetricFamilySnapshot& family) {
  pb::MetricFamily out;
  out.set_name(family.name);
  out.set_help(family.help);
  out.set_type(protoType(family.type));
  for (const auto& series : family.metrics) {
    pb::Metric* m = out.add_metric();
    for (const auto& label : series.labels) {
      pb::LabelPair* pair = m->add_label();
      pair->set_name(label.name);
      pair->set_value(label.value);
    }
    switch (family.type) {
      case MetricType::counter: {
        pb::Counter* c = m->mutable_counter();
        c->set_value(series.value);
        if (series.created) setTimestamp(c->mutable_created_timestamp(), *series.created);
        break;
      }
      case MetricType::gauge: m->mutable_gauge()->set_value(series.value); break;
      case MetricType::untyped: m->mutable_untyped()->set_value(series.value); break;
      case MetricType::summary: {
        pb::Summary* s = m->mutable_summary();
        s->set_sample_count(series.sampleCount);
        s->set_sample_sum(series.sampleSum);
        for (const auto& q : series.quantiles) {
          pb::Quantile* pq = s->add_quantile();
          pq->set_quantile(q.quantile);
          pq->set_value(q.value);
        }
        if (series.created) setTimestamp(s->mutable_created_timestamp(), *series.created);
        break;
      }
      case MetricType::histogram: {
        pb::Histogram* h = m->mutable_histogram();
        h->set_sample_count(series.sampleCount);
        h->set_sample_sum(series.sampleSum);
        for (const auto& b : series.buckets) {
          pb::Bucket* pbb = h->add_bucket();
          pbb->set_cumulative_count(b.cumulativeCount);
          pbb->set_upper_bound(b.upperBound);
        }
        if (series.created) setTimestamp(h->mutable_created_timestamp(), *series.created);
        break;
      }
    }
  }
  return out;
}

void appendDelimited(std::string& out, const MetricFamilySnapshot& family) {
  std::string message = toProto(family).SerializeAsString();
  uint8_t prefix[5];  // a 32-bit varint takes at most five bytes
  uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
      static_cast<uint32_t>(message.size()), prefix);
  out.append(reinterpret_cast<const char*>(prefix), end - prefix);
  out += message;
}

void appendProtoText(std::string& out, const MetricFamilySnapshot& family) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(toProto(family), &text);
  out += text;
  out += '\n';
}

void appendProtoCompactText(std::string& out, const MetricFamilySnapshot& family) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(toProto(family), &text);
  out += text;
  out += '\n';
}

}  // namespace prom
