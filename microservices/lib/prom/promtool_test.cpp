// Checks a real text scrape with the Prometheus project's own checker, `promtool check metrics`.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/histogram.h"
#include "prom/process_collector.h"
#include "prom/runtime_collector.h"
#include "prom/scrape_handler.h"

namespace prom {
namespace {

TEST(PromtoolTest, AcceptsATextScrape) {
  Registry registry;
  ASSERT_TRUE(registry.registerCollector(std::make_shared<ProcessCollector>()).ok());
  ASSERT_TRUE(registry.registerCollector(std::make_shared<RuntimeCollector>()).ok());
  auto peers = std::make_shared<Gauge>(Descriptor{"velquor_total_peers", "Total number of known peers"});
  auto connections = std::make_shared<CounterVec>(Descriptor{"velquor_connections_total", "Total number of peer connections"},
                                                  std::vector<std::string>{"type", "status"});
  auto latency =
      std::make_shared<Histogram>(Descriptor{"velquor_peer_latency_seconds", "Peer latency distribution"}, kDefaultBuckets);
  auto uptime = std::make_shared<Histogram>(Descriptor{"velquor_peer_uptime_ratio", "Peer uptime ratio distribution"},
                                            std::vector<double>{0.5, 0.7, 0.8, 0.9, 0.95, 0.99, 1});
  auto errors = std::make_shared<Counter>(Descriptor{"velquor_connection_errors_total", "Total number of connection errors"});
  for (const auto& c : std::vector<std::shared_ptr<Collector>>{peers, connections, latency, uptime, errors}) {
    ASSERT_TRUE(registry.registerCollector(c).ok());
  }
  ScrapeHandler handler(registry);
  peers->set(2);
  connections->withLabelValues({"add", "success"}).inc();
  latency->observe(0.25);
  uptime->observe(0.995);

  auto answer = handler.serve(std::nullopt, std::nullopt);
  ASSERT_EQ(answer.status, 200);
  auto dir = std::filesystem::temp_directory_path() / ("prom_promtool_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "scrape.txt") << answer.body;
  auto output = dir / "promtool.out";
  std::string command = "promtool check metrics < " + (dir / "scrape.txt").string() + " > " + output.string() + " 2>&1";
  int rc = std::system(command.c_str());
  std::ifstream in(output);
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << report << "\n--- scrape ---\n" << answer.body;
}

}  // namespace
}  // namespace prom
