// What the request metrics add to one dispatch: the route table's GET /health through the bare
// router (the anchor) and through the router wrapped by HttpMetrics, on 1, 2 and 64 threads (as
// many as the load runs have connections) sharing the same series. The difference in CPU time per
// dispatch is the instrumentation's cost per request; bench/http/metrics_cost measures the same
// over real sockets.

#include <benchmark/benchmark.h>

#include "http/router.h"
#include "metrics/http_metrics.h"

namespace {

void health(const http::Request&, http::Response& response) {
  response.status = 200;
  response.body = "{\"status\":\"healthy\"}\n";
}

http::Router routes(velquor::HttpMetrics* metrics) {
  http::Router router;
  auto add = [&](const char* pathTemplate, const char* method) {
    http::Handler handler = health;
    if (metrics) handler = metrics->route(pathTemplate, handler);
    router.add(pathTemplate, method, handler);
  };
  add("/health", "GET");
  add("/ready", "GET");
  add("/status", "GET");
  add("/peers", "POST");
  add("/peers", "GET");
  add("/peers/best", "GET");
  add("/peers/{id}", "GET");
  add("/peers/{id}", "DELETE");
  add("/metrics", "");
  return router;
}

const http::Handler& bare() {
  static const http::Handler handler = routes(nullptr);
  return handler;
}

const http::Handler& instrumented() {
  static velquor::HttpMetrics metrics;
  static const http::Handler handler = metrics.observe(routes(&metrics));
  return handler;
}

void dispatch(benchmark::State& state, const http::Handler& handler) {
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/health";
  for (auto _ : state) {
    http::Response response;
    handler(request, response);
    benchmark::DoNotOptimize(response);
  }
}

void BM_BareRouter(benchmark::State& state) { dispatch(state, bare()); }
void BM_InstrumentedRouter(benchmark::State& state) { dispatch(state, instrumented()); }

BENCHMARK(BM_BareRouter)->Threads(1)->Threads(2)->Threads(64)->UseRealTime();
BENCHMARK(BM_InstrumentedRouter)->Threads(1)->Threads(2)->Threads(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
