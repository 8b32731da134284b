/*
 * Holds what the kinds of client share: the factory that picks a concrete client by topology, and
 * a default for onPrimarySwitch that drops the callback.
 */
#include "redis/client.h"

#include "redis/cluster_client.h"
#include "redis/node_client.h"
#include "redis/sentinel_client.h"

namespace redis {

std::unique_ptr<Client::SwitchSubscription> Client::onPrimarySwitch(std::function<void()>) {
  // With an empty cancel function the handle's destructor does nothing, and callers still get a
  // non-null handle.
  return std::make_unique<SwitchSubscription>(nullptr);  // the primary never switches
}

std::unique_ptr<Client> connect(Options options) {
  switch (options.topology) {
    case Topology::sentinel:
      return std::make_unique<SentinelClient>(std::move(options));
    case Topology::cluster:
      return std::make_unique<ClusterClient>(std::move(options));
    case Topology::server:
      break;
  }
  return std::make_unique<NodeClient>(std::move(options));
}

}  // namespace redis
