// Once a minute the connected peers are announced on the Redis channel "peer_discovery". Their
// entries, encoded by the table, are taken under the read lock; the message is joined and
// published without any lock held.
// An empty listing publishes nothing; a failed publication is dropped and the next minute tries
// afresh.

#include "store/discovery.h"

#include <mutex>

#include "base/ticker.h"
#include "json/sorted_object.h"
#include "json/writer.h"
#include "service.h"
#include "store/peer_key.h"

namespace velquor {

std::string discoveryMessage(const std::vector<std::shared_ptr<const std::string>>& entries,
                             std::string_view source, const base::Instant& at) {
  json::SortedObject message;
  message.string("source", source)
      .instant("timestamp", at)
      .nested("peers", [&entries](json::Writer& writer) {
        writer.beginArray();
        for (size_t i = 0; i < entries.size(); ++i) {
          if (i != 0) writer.out().push_back(',');
          writer.out().append(*entries[i]);  // already encoded by the table
        }
        writer.endArray();
      });
  std::string text;
  message.appendTo(text);
  return text;
}

void VelquorService::peerDiscovery(std::stop_token stop) {
  base::Ticker ticker(periods_.discovery);
  while (ticker.wait(stop)) announceOnce();
}

void VelquorService::announceOnce() {
  std::vector<Encoding> entries;
  {
    std::shared_lock lock(mu);
    for (const TableRecord* record : listedPeers(peers, true, false)) {
      entries.push_back(record->announcement);
    }
  }
  if (entries.empty()) return;
  (void)redis->publish(kDiscoveryChannel, discoveryMessage(entries, nodeID, clock_.now()));
}

}  // namespace velquor
