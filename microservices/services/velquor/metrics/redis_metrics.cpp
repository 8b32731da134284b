/*
 * Reports the Redis client's counts as counter families, read from the client at each scrape. The
 * client is borrowed, not owned: collect() copies its counts under the mutex and builds the
 * families from the copy, and detach() clears the pointer under the same mutex before the client
 * goes. describe() touches neither, so it gives the same families before and after detaching.
 */
#include "metrics/redis_metrics.h"

#include <string>
#include <utility>

namespace velquor {
namespace {

struct Family {
  const char* name;
  const char* help;
  const char* label;  // null: no label
};

constexpr Family kRedirections{"velquor_redis_redirections_total",
                               "Cluster commands sent on to another node, by the redirection followed",
                               "kind"};
constexpr Family kMapReloads{"velquor_redis_map_reloads_total",
                             "Cluster slot map reloads, by result", "result"};
constexpr Family kSwitches{"velquor_redis_primary_switches_total",
                           "Switches to a new Redis primary found through the sentinels", nullptr};
constexpr Family kRefused{"velquor_redis_replies_refused_total",
                          "Redis replies refused for passing their bound, each closing its connection",
                          nullptr};

}  // namespace

RedisMetrics::RedisMetrics(const redis::Client& client)
    : created_(std::chrono::system_clock::now()), client_(&client) {}

// Waits for a collect() that is reading the client, since both take the mutex. Once this has
// returned, no scrape reaches the client.
void RedisMetrics::detach() {
  std::lock_guard lock(mutex_);
  client_ = nullptr;
}

std::vector<prom::Descriptor> RedisMetrics::describe() const {
  std::vector<prom::Descriptor> out;
  for (const Family& family : {kRedirections, kMapReloads, kSwitches, kRefused}) {
    out.push_back({family.name, family.help, prom::MetricType::counter,
                   family.label ? std::vector<std::string>{family.label} : std::vector<std::string>{}});
  }
  return out;
}

void RedisMetrics::collect(std::vector<prom::MetricFamilySnapshot>& out) const {
  redis::ClientStats stats;
  {
    // The lock covers the read as well as the null test; otherwise the client could be detached
    // and destroyed between the two. Building the families needs only the copy, so it happens
    // after the release.
    std::lock_guard lock(mutex_);
    if (client_ == nullptr) return;
    stats = client_->stats();
  }
  // One family from its series: label values (empty without a label) and counts.
  auto family = [&](const Family& f, std::initializer_list<std::pair<const char*, uint64_t>> series) {
    prom::MetricFamilySnapshot snapshot{f.name, f.help, prom::MetricType::counter, {}};
    for (const auto& [labelValue, count] : series) {
      prom::MetricSnapshot metric;
      if (f.label != nullptr) metric.labels.push_back({f.label, labelValue});
      metric.value = static_cast<double>(count);
      metric.created = created_;
      snapshot.metrics.push_back(std::move(metric));
    }
    out.push_back(std::move(snapshot));
  };
  // Label values go in ascending order, "ask" before "moved" and "failure" before "success".
  family(kRedirections, {{"ask", stats.askFollowed}, {"moved", stats.movedFollowed}});
  family(kMapReloads, {{"failure", stats.mapReloadFailures}, {"success", stats.mapReloads}});
  family(kSwitches, {{"", stats.primarySwitches}});
  family(kRefused, {{"", stats.repliesRefused}});
}

}  // namespace velquor
