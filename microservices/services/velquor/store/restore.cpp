#include "store/restore.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"

#include "registry/peer_json.h"
#include "service.h"
#include "store/peer_key.h"

namespace velquor {
namespace {

constexpr const char* kScanBatch = "512";

// Seconds and nanoseconds since the epoch: the moment, whatever offset it is written in.
std::pair<int64_t, int32_t> moment(const base::Instant& instant) {
  return {instant.seconds, instant.nanos};
}

}  // namespace

base::Result<StoredPeers> scanStoredPeers(redis::Client& client) {
  StoredPeers found;
  const std::string pattern = std::string(kPeerKeyPrefix) + "*";
  std::unordered_set<std::string> seen;
  // SCAN walks the keys of one server: on a cluster, every primary is walked. The copies are read
  // through `client`, which finds the node of each key even while slots move.
  auto scanNode = [&](redis::Client& node) -> base::Status {
    std::string cursor = "0";
    do {
      auto page = node.command({"scan", cursor, "match", pattern, "count", kScanBatch});
      if (!page) return base::Error{page.error()};
      const redis::Reply& reply = page.value();
      if (reply.type != redis::Reply::Type::array || reply.elements.size() != 2 ||
          !reply.elements[0].isString() || reply.elements[1].type != redis::Reply::Type::array) {
        return base::Error{"unexpected reply to SCAN"};
      }
      cursor = reply.elements[0].str;
      std::vector<std::vector<std::string>> gets;
      for (const redis::Reply& key : reply.elements[1].elements) {
        // SCAN may return a key more than once.
        if (!key.isString() || !seen.insert(key.str).second) continue;
        gets.push_back({"get", key.str});
      }
      const std::vector<base::Result<redis::Reply>> copies = client.pipeline(gets);
      for (size_t i = 0; i < copies.size(); ++i) {
        const std::string_view id = std::string_view(gets[i][1]).substr(kPeerKeyPrefix.size());
        if (!copies[i]) return base::Error{copies[i].error()};
        const redis::Reply& copy = copies[i].value();
        auto peer = copy.isString() ? readPeerWhole(copy.str) : base::Result<Peer>(base::Error{""});
        if (peer && peer.value().ID == id) {
          found.peers.push_back(std::move(peer).value());
        } else {
          ++found.undecodable;
        }
      }
    } while (cursor != "0");
    return {};
  };
  if (auto scanned = client.forEachPrimary(scanNode); !scanned) return base::Error{scanned.error()};
  return found;
}

std::vector<Peer> choosePeersToRestore(std::vector<Peer> stored, int64_t maxPeers,
                                       int64_t& skipped) {
  const size_t room = maxPeers > 0 ? static_cast<size_t>(maxPeers) : 0;
  if (stored.size() > room) {
    std::sort(stored.begin(), stored.end(), [](const Peer& a, const Peer& b) {
      return moment(a.LastSeen) > moment(b.LastSeen);
    });
    skipped = static_cast<int64_t>(stored.size() - room);
    stored.resize(room);
  } else {
    skipped = 0;
  }
  return stored;
}

void restorePeers(VelquorService& service) {
  auto stored = scanStoredPeers(*service.redis);
  if (!stored) {
    base::logLine(fmt::format("Could not restore peers from Redis: {}",
                              base::logValue(stored.error(), base::kLogTextLimit)));
    return;
  }
  int64_t surplus = 0;
  const std::vector<Peer> chosen =
      choosePeersToRestore(std::move(stored.value().peers), service.maxPeers, surplus);
  {
    std::unique_lock lock(service.mu);
    for (const Peer& peer : chosen) service.peers.put(peer);
  }
  base::logLine(fmt::format("Restored {} peers from Redis ({} skipped)", chosen.size(),
                            stored.value().undecodable + surplus));
}

}  // namespace velquor
