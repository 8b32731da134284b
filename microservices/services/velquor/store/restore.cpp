/*
 * Reads the stored peers back by walking the keys with SCAN, fetching each page's copies in one
 * pipeline and offering the decoded ones to a bounded selection. The page count, the deadline and
 * the selection are shared by all the primaries walked, so the bounds hold for the whole scan
 * rather than per node. Reaching a bound is a success with partial results, told by stoppedBy; a
 * failed command gives an error and drops what was gathered.
 */
#include "store/restore.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "registry/peer_json.h"
#include "store/peer_key.h"
#include "store/recent_peers.h"

namespace velquor {
namespace {

constexpr const char* kScanBatch = "512";

}  // namespace

base::Result<StoredPeers> scanStoredPeers(redis::Client& client, int64_t room, ScanBounds bounds) {
  StoredPeers found;
  RecentPeers recent(room);
  const std::string pattern = std::string(kPeerKeyPrefix) + "*";
  const auto deadline = std::chrono::steady_clock::now() + bounds.maxTime;
  // SCAN walks the keys of one server: on a cluster, every primary is walked. The copies are read
  // through `client`, which finds the node of each key even while slots move.
  auto scanNode = [&](redis::Client& node) -> base::Status {
    std::string cursor = "0";
    do {
      // Checked only between pages, so a page under way is finished even past the deadline. Once
      // stoppedBy is set, a later node returns here before its first SCAN.
      if (found.pages >= bounds.maxPages) {
        found.stoppedBy = fmt::format("{} pages", bounds.maxPages);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        found.stoppedBy = fmt::format(
            "{} s", std::chrono::duration_cast<std::chrono::seconds>(bounds.maxTime).count());
      }
      if (!found.stoppedBy.empty()) return {};
      auto page = node.command({"scan", cursor, "match", pattern, "count", kScanBatch});
      if (!page) return base::Error{page.error().message};
      ++found.pages;
      const redis::Reply& reply = page.value();
      if (reply.type != redis::Reply::Type::array || reply.elements.size() != 2 ||
          !reply.elements[0].isString() || reply.elements[1].type != redis::Reply::Type::array) {
        return base::Error{"unexpected reply to SCAN"};
      }
      cursor = reply.elements[0].str;
      std::vector<std::vector<std::string>> gets;
      for (const redis::Reply& key : reply.elements[1].elements) {
        if (key.isString()) gets.push_back({"get", key.str});
      }
      const std::vector<redis::Result<redis::Reply>> copies = client.pipeline(gets);
      // Copy i answers GET i, which is how a copy is matched to its key.
      for (size_t i = 0; i < copies.size(); ++i) {
        const std::string_view id = std::string_view(gets[i][1]).substr(kPeerKeyPrefix.size());
        if (!copies[i]) return base::Error{copies[i].error().message};
        const redis::Reply& copy = copies[i].value();
        auto peer = copy.isString() ? readPeerWhole(copy.str) : base::Result<Peer>(base::Error{""});
        // A record stored under another peer's key is not restored; it counts as undecodable, like
        // a reply that is not a string.
        if (peer && peer.value().ID == id) {
          recent.offer(std::move(peer).value());
        } else {
          ++found.undecodable;
        }
      }
    } while (cursor != "0");
    return {};
  };
  if (auto scanned = client.forEachPrimary(scanNode); !scanned) return base::Error{scanned.error()};
  found.leftOut = recent.leftOut();
  found.peers = std::move(recent).take();
  return found;
}

}  // namespace velquor
