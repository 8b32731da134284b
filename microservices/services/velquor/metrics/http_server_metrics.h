#pragma once
// HttpServerMetrics: what the HTTP server refuses or closes on its own, before any route sees a
// request, read from the server's ServerStats at each scrape:
//   velquor_http_connections_evicted_total          idle connections closed at the connection bound
//   velquor_http_connections_refused_total{reason}  new connections closed unserved: "bound" (at the
//                                                   bound, none idle), "thread" (no thread started)
//   velquor_http_accept_errors_total                failed accepts, retried after a back-off
//   velquor_http_stalled_requests_total             requests closed for stalling (header or body)
//   velquor_http_limits_hit_total{limit}            requests refused by a limit: "header" (431),
//                                                   "body" (413), "chunk_line" (400), "trailer" (431)
//   velquor_http_malformed_requests_total           requests answered 400 for their form
//   velquor_tls_handshake_failures_total            TLS handshakes that failed or timed out (only
//                                                   when the listener serves TLS)
// Every series exists from the start, at zero. Thread-safe: collect() reads atomics.

#include <chrono>
#include <memory>
#include <vector>

#include "http/server_stats.h"
#include "prom/collector.h"

namespace velquor {

class HttpServerMetrics : public prom::Collector {
 public:
  enum class Tls { off, on };
  HttpServerMetrics(std::shared_ptr<const http::ServerStats> stats, Tls tls);

  std::vector<prom::Descriptor> describe() const override;
  void collect(std::vector<prom::MetricFamilySnapshot>& out) const override;

 private:
  std::shared_ptr<const http::ServerStats> stats_;
  const Tls tls_;
  std::chrono::system_clock::time_point created_;
};

}  // namespace velquor
