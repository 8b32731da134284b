#pragma once
// HttpMetrics: what operators watch of the HTTP interface. Every answer that passes through the
// route table is counted in velquor_http_requests_total{method,route,code} and timed in
// velquor_http_request_duration_seconds{route}, where route is the template of the route that
// served the request ("/peers/{id}", never the raw path) or "unmatched" for the router's own
// answers (301, 404, 405) and for the refusals of the checks in front of it (401, 403, 429).
// Methods outside the standard set count as "other", so outside input cannot grow the label sets:
// at most 10 methods x 8 routes x the statuses the service answers.
//
// Use: wrap each route's handler with route() when the table is built, and the whole router with
// observe(). The route wrapper only marks, on the connection's thread, which template served the
// request; the outer wrapper times and counts it. Series are looked up once and then found through
// a lock-free cache, so the cost per request is two clock readings, a few atomic operations and
// the histogram's short lock.
// In benchmark builds, VELQUOR_BENCH_HTTP_METRICS=off at construction makes both wrappers give
// back what they wrap, so that one binary measures what the metrics cost.
// Thread-safe: the wrappers may run on any number of connection threads at once.

#include <memory>
#include <string>

#include "http/handler.h"
#include "prom/registry.h"

namespace velquor {

class HttpMetrics {
 public:
  HttpMetrics();
  ~HttpMetrics();

  // Registers both families; a refusal ends the process.
  void RegisterMetrics(prom::Registry& registry) const;

  // The handler of the route with this template, marked as served under that template.
  http::Handler route(const std::string& pathTemplate, http::Handler handler);

  // The router, timed and counted.
  http::Handler observe(http::Handler router);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velquor
