#include "metrics/http_metrics.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "prom/counter_vec.h"
#include "prom/histogram_vec.h"

namespace velquor {
namespace {

// The standard methods; anything else, a lower-case spelling included, counts as "other".
constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
constexpr size_t kOtherMethod = kMethods.size();

// The statuses the service answers (access control's refusals included); their counters are
// cached, any other is looked up each time.
constexpr std::array<int, 12> kCachedStatuses = {200, 201, 301, 400, 401, 403,
                                                 404, 405, 409, 429, 500, 503};

// From 100 us (a probe on loopback) to 10 s (Redis time-outs and retries).
const std::vector<double> kDurationBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                           0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                           1,      2.5,     5,      10};

size_t methodIndex(std::string_view method) {
  for (size_t i = 0; i < kMethods.size(); ++i) {
    if (kMethods[i] == method) return i;
  }
  return kOtherMethod;
}

std::string methodLabel(size_t index) {
  return index == kOtherMethod ? "other" : std::string(kMethods[index]);
}

std::string codeLabel(int status) {
  return status >= 100 && status <= 599 ? std::to_string(status) : "unknown";
}

// The series of one route label, found without a lock once they exist.
struct RouteSeries {
  explicit RouteSeries(std::string routeLabel) : label(std::move(routeLabel)) {}

  const std::string label;
  std::atomic<prom::Histogram*> duration{nullptr};
  std::array<std::array<std::atomic<prom::Counter*>, kCachedStatuses.size()>, kOtherMethod + 1>
      answers{};
};

// The route that served the request being dispatched on this thread; null when none did.
thread_local RouteSeries* tServedBy = nullptr;

// Benchmark builds only: VELQUOR_BENCH_HTTP_METRICS=off serves the route table uninstrumented, so
// that one binary measures what the request metrics cost (bench/http/metrics_cost).
bool switchedOn() {
#ifdef VELQUOR_BENCH_SWITCHES
  const char* value = std::getenv("VELQUOR_BENCH_HTTP_METRICS");
  return !(value && std::string_view(value) == "off");
#else
  return true;
#endif
}

}  // namespace

struct HttpMetrics::State {
  const bool on = switchedOn();
  std::shared_ptr<prom::CounterVec> requests = std::make_shared<prom::CounterVec>(
      prom::Descriptor{"velquor_http_requests_total",
                 "HTTP answers by method, route template and status code"},
      std::vector<std::string>{"method", "route", "code"});
  std::shared_ptr<prom::HistogramVec> duration = std::make_shared<prom::HistogramVec>(
      prom::Descriptor{"velquor_http_request_duration_seconds",
                 "Time from dispatch to a complete answer, by route template"},
      std::vector<std::string>{"route"}, kDurationBuckets);

  std::mutex mu;                    // guards the growth of `routes` while the table is built
  std::deque<RouteSeries> routes;   // stable addresses
  RouteSeries unmatched{"unmatched"};

  RouteSeries& seriesOf(const std::string& pathTemplate) {
    std::lock_guard lock(mu);
    for (RouteSeries& series : routes) {
      if (series.label == pathTemplate) return series;
    }
    return routes.emplace_back(pathTemplate);
  }

  void record(RouteSeries& route, std::string_view method, int status, double seconds) {
    prom::Histogram* histogram = route.duration.load(std::memory_order_acquire);
    if (!histogram) {
      histogram = &duration->withLabelValues({route.label});
      route.duration.store(histogram, std::memory_order_release);
    }
    histogram->observe(seconds);

    const size_t methodAt = methodIndex(method);
    size_t statusAt = 0;
    while (statusAt < kCachedStatuses.size() && kCachedStatuses[statusAt] != status) ++statusAt;
    if (statusAt == kCachedStatuses.size()) {
      requests->withLabelValues({methodLabel(methodAt), route.label, codeLabel(status)}).inc();
      return;
    }
    std::atomic<prom::Counter*>& slot = route.answers[methodAt][statusAt];
    prom::Counter* counter = slot.load(std::memory_order_acquire);
    if (!counter) {
      counter = &requests->withLabelValues({methodLabel(methodAt), route.label, codeLabel(status)});
      slot.store(counter, std::memory_order_release);
    }
    counter->inc();
  }
};

HttpMetrics::HttpMetrics() : state_(std::make_shared<State>()) {}
HttpMetrics::~HttpMetrics() = default;

void HttpMetrics::RegisterMetrics(prom::Registry& registry) const {
  for (const std::shared_ptr<prom::Collector>& family :
       {std::shared_ptr<prom::Collector>(state_->requests),
        std::shared_ptr<prom::Collector>(state_->duration)}) {
    if (auto registered = registry.registerCollector(family); !registered) {
      base::fatal(registered.error());
    }
  }
}

http::Handler HttpMetrics::route(const std::string& pathTemplate, http::Handler handler) {
  if (!state_->on) return handler;
  RouteSeries* series = &state_->seriesOf(pathTemplate);
  return [state = state_, series, handler = std::move(handler)](http::Request& request,
                                                                http::Response& response) {
    tServedBy = series;
    handler(request, response);
  };
}

http::Handler HttpMetrics::observe(http::Handler router) {
  if (!state_->on) return router;
  return [state = state_, router = std::move(router)](http::Request& request,
                                                       http::Response& response) {
    tServedBy = nullptr;
    const auto start = std::chrono::steady_clock::now();
    router(request, response);
    RouteSeries& served = tServedBy ? *tServedBy : state->unmatched;
    auto record = [state, &served, start](std::string_view method, int status) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      state->record(served, method, status, elapsed.count());
    };
    if (!response.deferred) return record(request.method, response.status);
    // A deferred answer is counted when it is finished: the connection waits on a state of our
    // own, finished with the handler's answer once that is in (on the thread that finished it).
    std::shared_ptr<http::DeferredState> inner = std::move(response.deferred);
    http::DeferredState* answered = inner.get();
    auto finish = [answered, outer = response.defer(), record, method = request.method] {
      std::unique_ptr<http::Response> answer = answered->take();
      record(method, answer->status);
      outer.finish(std::move(*answer));
    };
    if (!inner->wakeWith(finish)) finish();
  };
}

}  // namespace velquor
