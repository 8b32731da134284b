// How long a sweep takes when it times out 10,000 peers at once: under the table lock, the table's
// changes plus queueing one DEL per peer, then handing the DELs to the store's writer, with a real
// redis-server (started here on a free loopback port) taking them afterwards. Anchor: copying the same table once, the least any pass over it
// costs. Prints the median of 9 rounds of each and their ratio.
//   sweep_bench [peers, default 10000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "metrics/peer_metrics.h"
#include "prom/registry.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"
#include "service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A clock that stands where the bench puts it.
class FixedClock : public base::Clock {
 public:
  base::Instant now() const override { return now_; }
  void set(int64_t seconds) { now_.seconds = seconds; }

 private:
  base::Instant now_{};
};

double medianMillis(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::milli>(samples[samples.size() / 2]).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int peerCount = argc > 1 ? std::atoi(argv[1]) : 10000;
  redis::testing::RedisServer server;
  std::vector<Clock::duration> sweeps, copies;

  for (int round = 0; round < 9; ++round) {
    FixedClock clock;
    clock.set(1'750'000'000);
    auto client = redis::connect(redis::parseUrl(server.url()).value());
    prom::Registry unserved;
    velquor::VelquorService service(std::move(client), velquor::NewPeerMetrics(), peerCount + 1,
                                    "bench", unserved, clock);
    std::vector<velquor::Peer> peers;
    for (int i = 0; i < peerCount; ++i) {
      velquor::Peer peer;
      peer.ID = "peer-" + std::to_string(i);
      peer.Address = "10.0.0.1";
      peer.Connected = true;
      peer.LastSeen = clock.now();
      peer.SubnetIDs = velquor::SubnetList{"subnet-a", "subnet-b"};
      peers.push_back(std::move(peer));
    }
    service.registry.restore(peers);

    auto start = Clock::now();
    const std::vector<velquor::TableRecord> copy = service.registry.records();
    copies.push_back(Clock::now() - start);

    clock.set(1'750'000'000 + 600);  // ten minutes of silence: every peer times out
    start = Clock::now();
    const velquor::SweepOutcome outcome = service.registry.sweep();
    sweeps.push_back(Clock::now() - start);
    if (static_cast<int>(outcome.timedOut.size()) != peerCount) {
      std::fprintf(stderr, "sweep timed out %zu peers, not %d\n", outcome.timedOut.size(), peerCount);
      return 1;
    }
  }

  const double sweep = medianMillis(sweeps);
  const double copy = medianMillis(copies);
  std::printf("sweep timing out %d peers: lock held %.2f ms (median of 9; target < 20 ms: %s)\n",
              peerCount, sweep, sweep < 20 ? "met" : "NOT met");
  std::printf("anchor, one copy of the same table: %.2f ms; sweep / copy = %.2f\n", copy,
              sweep / copy);
  return 0;
}
