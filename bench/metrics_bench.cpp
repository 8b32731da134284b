// Cost of one metrics scrape for a registry shaped like the service's: the process and runtime
// collectors, three gauges, a labelled counter with its two series, a counter, two histograms fed
// by 100 peers over ten refresh ticks, and the scrape handler's own metrics. Each scrape form is
// reported as a ratio to the anchor, a bare gather of the same registry, and with its body size.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/histogram.h"
#include "prom/process_collector.h"
#include "prom/runtime_collector.h"
#include "prom/scrape_handler.h"

namespace {

// Builds one registry on first use and lets every benchmark here read it, so their times can be
// compared. The anchor gathers straight from the registry, while a scrape goes through the handler
// built on it, with its own Accept and Accept-Encoding values. The reporter stores times as runs
// arrive and prints ratios only at the end, when the anchor's time is known.
constexpr const char* kDelimited = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

struct ServiceShape {
  ServiceShape() {
    auto add = [&](std::shared_ptr<prom::Collector> c) {
      // A refused registration stops the bench, since a registry lacking a collector would
      // otherwise be measured as the full one.
      if (!registry.registerCollector(std::move(c)).ok()) std::abort();
    };
    add(std::make_shared<prom::ProcessCollector>());
    add(std::make_shared<prom::RuntimeCollector>());
    auto total = std::make_shared<prom::Gauge>(prom::Descriptor{"velquor_total_peers", "Total number of known peers"});
    auto connected = std::make_shared<prom::Gauge>(prom::Descriptor{"velquor_connected_peers", "Number of connected peers"});
    auto validators = std::make_shared<prom::Gauge>(prom::Descriptor{"velquor_validator_peers", "Number of validator peers"});
    auto connections = std::make_shared<prom::CounterVec>(
        prom::Descriptor{"velquor_connections_total", "Total number of peer connections"},
        std::vector<std::string>{"type", "status"});
    auto latency = std::make_shared<prom::Histogram>(
        prom::Descriptor{"velquor_peer_latency_seconds", "Peer latency distribution"}, prom::kDefaultBuckets);
    auto uptime = std::make_shared<prom::Histogram>(prom::Descriptor{"velquor_peer_uptime_ratio", "Peer uptime ratio distribution"},
                                                    std::vector<double>{0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1});
    auto errors = std::make_shared<prom::Counter>(
        prom::Descriptor{"velquor_connection_errors_total", "Total number of connection errors"});
    // The element type is spelled out because a braced list of differing pointer types gives
    // nothing to deduce. The locals still point at the registered objects, so they can be fed
    // below.
    for (std::shared_ptr<prom::Collector> c : std::vector<std::shared_ptr<prom::Collector>>{
             total, connected, validators, connections, latency, uptime, errors}) {
      add(c);
    }
    for (int tick = 0; tick < 10; ++tick) {
      for (int peer = 0; peer < 100; ++peer) {
        // Peer 54 gives 1998 % 2000, or 1.998 s, and peer 55 wraps to 2035 % 2000, or 0.035 s.
        // Each tick repeats the same 100 values, so each histogram ends with 1000 observations.
        latency->observe((peer * 37 % 2000) / 1000.0);
        uptime->observe(0.9 + (peer % 11) / 100.0);
      }
    }
    total->set(100);
    connected->set(90);
    validators->set(20);
    connections->withLabelValues({"add", "success"}).add(150);
    connections->withLabelValues({"remove", "success"}).add(20);
    errors->add(3);
    handler = std::make_unique<prom::ScrapeHandler>(registry);
  }

  // Declared before the handler so that it is destroyed after it, as the handler is built on this
  // registry.
  prom::Registry registry;
  std::unique_ptr<prom::ScrapeHandler> handler;
};

ServiceShape& shape() {
  static ServiceShape s;
  return s;
}

void BM_GatherAnchor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shape().registry.gather());
}
BENCHMARK(BM_GatherAnchor);

void scrape(benchmark::State& state, std::optional<std::string_view> accept, std::optional<std::string_view> encoding) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto answer = shape().handler->serve(accept, encoding);
    // Overwritten on each pass, so the counter shows the last body's size, not a sum.
    bytes = answer.body.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(scrape, Text, std::nullopt, std::nullopt);
BENCHMARK_CAPTURE(scrape, TextGzip, std::nullopt, "gzip");
BENCHMARK_CAPTURE(scrape, Delimited, kDelimited, std::nullopt);

// Prints the usual table, then each scrape's time as a multiple of the anchor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The adjusted time is per iteration in the run's own unit; the ratios hold because all
    // benchmarks here keep the default unit. A repeated name keeps its last run.
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // If a filter leaves the anchor out, this lookup inserts 0 and no ratios are printed.
    double anchor = times_["BM_GatherAnchor"];
    if (anchor <= 0) return;
    for (const auto& [name, time] : times_) std::printf("%-24s %6.2f x gather\n", name.c_str(), time / anchor);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
