/*
 * Turns the HTTP server's live counts into counter families at scrape time and keeps no counts of
 * its own. The constructor takes a share in the counts and fixes the TLS choice and the creation
 * time; describe() then announces the families and collect() reads the current values into them.
 * Both work from the same constants and the same TLS test, so the families announced are the
 * families delivered.
 */
#include "metrics/http_server_metrics.h"

#include <array>
#include <string>
#include <utility>

namespace velquor {
namespace {

using http::RequestLimit;
using http::ServerStats;

struct Family {
  const char* name;
  const char* help;
  const char* label;  // nullptr for a family of one series
};

constexpr Family kEvicted{"velquor_http_connections_evicted_total",
                          "Idle connections closed to admit a new one at the connection bound",
                          nullptr};
constexpr Family kRefused{"velquor_http_connections_refused_total",
                          "New connections closed without being served, by reason", "reason"};
constexpr Family kAcceptErrors{"velquor_http_accept_errors_total",
                               "Failed accepts of new connections, retried after a back-off",
                               nullptr};
constexpr Family kStalled{"velquor_http_stalled_requests_total",
                          "Requests closed without an answer because their bytes stopped coming",
                          nullptr};
constexpr Family kLimits{"velquor_http_limits_hit_total",
                         "Requests refused for breaking a limit, by limit", "limit"};
constexpr Family kMalformed{"velquor_http_malformed_requests_total",
                            "Requests refused with 400 for their form before routing", nullptr};
constexpr Family kHandshakeFailures{
    "velquor_tls_handshake_failures_total",
    "TLS handshakes that failed or did not finish in time; their connections were closed", nullptr};

// Label values in ascending order, as the exposition lists series.
constexpr std::array<std::pair<const char*, RequestLimit>, http::kRequestLimitCount> kLimitLabels{{
    {"body", RequestLimit::body},
    {"chunk_line", RequestLimit::chunkLine},
    {"header", RequestLimit::header},
    {"trailer", RequestLimit::trailer},
}};

}  // namespace

// The creation time is taken once and stamped on every series. Taken anew at each scrape, it would
// make the counters look as if they had just been reset.
HttpServerMetrics::HttpServerMetrics(std::shared_ptr<const http::ServerStats> stats, Tls tls)
    : stats_(std::move(stats)), tls_(tls), created_(std::chrono::system_clock::now()) {}

std::vector<prom::Descriptor> HttpServerMetrics::describe() const {
  std::vector<prom::Descriptor> out;
  for (const Family& family : {kEvicted, kRefused, kAcceptErrors, kStalled, kLimits, kMalformed}) {
    std::vector<std::string> labels;
    // A family of one series is announced with an empty label list, matching the series that
    // collect() builds without a label.
    if (family.label) labels.emplace_back(family.label);
    out.push_back({family.name, family.help, prom::MetricType::counter, std::move(labels)});
  }
  if (tls_ == Tls::on) {
    out.push_back(
        {kHandshakeFailures.name, kHandshakeFailures.help, prom::MetricType::counter, {}});
  }
  return out;
}

void HttpServerMetrics::collect(std::vector<prom::MetricFamilySnapshot>& out) const {
  // Without a label the value is not read, so a family of one series passes the count alone.
  auto series = [this](const ServerStats::Count& count, const char* label = nullptr,
                       const char* value = nullptr) {
    prom::MetricSnapshot metric;
    if (label) metric.labels.push_back({label, value});
    // A relaxed load is enough because each count stands by itself; the counts of one scrape may
    // come from slightly different moments.
    metric.value = static_cast<double>(count.load(std::memory_order_relaxed));
    metric.created = created_;
    return metric;
  };
  auto family = [](const Family& f, std::vector<prom::MetricSnapshot> metrics) {
    return prom::MetricFamilySnapshot{f.name, f.help, prom::MetricType::counter, std::move(metrics)};
  };
  const ServerStats& stats = *stats_;
  out.push_back(family(kEvicted, {series(stats.connectionsEvicted)}));
  // The two reasons are written in ascending order, "bound" before "thread", like the table of
  // limits.
  out.push_back(family(kRefused, {series(stats.refusedAtBound, kRefused.label, "bound"),
                                  series(stats.refusedWithoutThread, kRefused.label, "thread")}));
  out.push_back(family(kAcceptErrors, {series(stats.acceptErrors)}));
  out.push_back(family(kStalled, {series(stats.stalledRequests)}));
  std::vector<prom::MetricSnapshot> limits;
  for (const auto& [value, limit] : kLimitLabels) {
    // The enumerator picks the count and the table only sets the output order, so "body" comes
    // first wherever RequestLimit::body stands in the enum.
    limits.push_back(series(stats.limitsHit[static_cast<size_t>(limit)], kLimits.label, value));
  }
  out.push_back(family(kLimits, std::move(limits)));
  out.push_back(family(kMalformed, {series(stats.malformedRequests)}));
  // The same test as in describe(): without TLS the family is absent, not zero.
  if (tls_ == Tls::on) {
    out.push_back(family(kHandshakeFailures, {series(stats.tlsHandshakeFailures)}));
  }
}

}  // namespace velquor
