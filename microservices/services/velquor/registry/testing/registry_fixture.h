#pragma once
// Test support: a PeerRegistry over an in-memory store (FakeStore), with a clock that moves only
// when the test moves it and counters of its own. No Redis server is involved.

#include <cstdint>
#include <string>

#include "registry/peer.h"
#include "registry/peer_registry.h"
#include "registry/testing/fake_store.h"
#include "registry/testing/manual_clock.h"

namespace velquor::testing {

struct RegistryFixture {
  // Changes are kept as their records' JSON alone; announcement entries are kept in the given
  // format, or not at all.
  explicit RegistryFixture(int64_t maxPeers = 100, RecordFormat announcement = {});

  // A peer as a client would send it.
  static Peer samplePeer(const std::string& id);

  // The successful adds or removals counted ("add", "remove").
  double connections(const char* type) const;

  ManualClock clock;
  FakeStore store;
  RegistryCounters counters;
  PeerRegistry registry;
};

}  // namespace velquor::testing
