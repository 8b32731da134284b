// Once a minute the connected peers are announced on the Redis channel "peer_discovery". The listing
// is a copy taken under the read lock; the message is built and published without any lock held.
// An empty listing publishes nothing; a failed publication is dropped and the next minute tries
// afresh.

#include "store/discovery.h"

#include "base/ticker.h"
#include "json/writer.h"
#include "service.h"
#include "store/peer_key.h"

namespace velquor {

std::string discoveryMessage(const std::vector<Peer>& peers, std::string_view source,
                             const base::Instant& at) {
  std::string text;
  json::Writer writer(text);
  writer.beginObject();
  writer.key("peers");
  writer.beginArray();
  for (const Peer& peer : peers) {
    writer.beginObject();
    writer.key("address");
    writer.string(peer.Address);
    writer.key("id");
    writer.string(peer.ID);
    writer.key("node_id");
    writer.string(peer.NodeID);
    writer.key("port");
    writer.integer(peer.Port);
    writer.endObject();
  }
  writer.endArray();
  writer.key("source");
  writer.string(source);
  writer.key("timestamp");
  writer.instant(at);
  writer.endObject();
  return text;
}

void VelquorService::peerDiscovery(std::stop_token stop) {
  base::Ticker ticker(periods_.discovery);
  while (ticker.wait(stop)) announceOnce();
}

void VelquorService::announceOnce() {
  const std::vector<Peer> connected = ListPeers(true, false);
  if (connected.empty()) return;
  (void)redis->publish(kDiscoveryChannel, discoveryMessage(connected, nodeID, clock_.now()));
}

}  // namespace velquor
