/*
 * Wires a real registry to the fixture's own clock, store and counters. These are declared before
 * the registry, so they exist when it is built and outlive it.
 */
#include "registry/testing/registry_fixture.h"

namespace velquor::testing {
namespace {

std::shared_ptr<prom::CounterVec> counterVec(const char* name, std::vector<std::string> labels) {
  return std::make_shared<prom::CounterVec>(prom::Descriptor{name, "test counter"},
                                            std::move(labels));
}

}  // namespace

RegistryFixture::RegistryFixture(int64_t maxPeers, RecordFormat announcement)
    : counters{.connections = counterVec("connections", {"type", "status"}),
               .lookups = counterVec("lookups", {"source"})},
      registry(store, maxPeers, counters,
               RegistryFormats{
                   .change = [](ChangeKind, uint64_t, const Encoding& record) {
                     // The kind and number are ignored; both outer parts of the frame share one
                     // empty string around the record.
                     const auto none = std::make_shared<const std::string>();
                     return ChangeFrame{none, record, none};
                   },
                   .announcement = std::move(announcement),
               },
               clock) {}

double RegistryFixture::connections(const char* type) const {
  // The label values must follow the order given in the constructor, type before status.
  return counters.connections->withLabelValues({type, "success"}).value();
}

Peer RegistryFixture::samplePeer(const std::string& id) {
  // LastSeen and ConnectionAge keep their defaults, as the registry's side sets them.
  Peer peer;
  peer.ID = id;
  peer.Address = "10.0.0.5";
  peer.Port = 7400;
  peer.NodeID = "node-" + id;
  peer.Connected = true;
  peer.Version = "1.4.2";
  peer.Latency = 40;
  peer.Uptime = 99.5;
  peer.IsValidator = true;
  peer.Stake = 5000;
  peer.SubnetIDs = SubnetList{"subnet-1", "subnet-2"};
  return peer;
}

}  // namespace velquor::testing
