/*
 * Admits, cuts and removes connections while keeping `uncut` exact: whichever path first moves a
 * connection's phase to cut takes one off the count, so none is subtracted twice. Methods ending
 * in Locked expect the caller to hold `mutex`; remove takes it itself. A cut connection stays in
 * the set until remove erases it, so the set may be larger than `uncut`.
 */
#include "http/connection_table.h"

#include "http/connection.h"

namespace http {

using Phase = Connection::Phase;

bool ConnectionTable::admitLocked(const std::shared_ptr<Connection>& connection) {
  // With a bound of 100 and 100 uncut, an eviction leaves 99 and the newcomer makes it 100 again.
  if (uncut >= bound && !evictLongestIdleLocked()) return false;
  connections.insert(connection);
  ++uncut;
  return true;
}

void ConnectionTable::cutLocked(Connection& connection) {
  if (connection.phase.exchange(Phase::cut) == Phase::cut) return;
  --uncut;
  connection.shutDownSocket();
}

bool ConnectionTable::evictLongestIdleLocked() {
  for (;;) {
    Connection* victim = nullptr;
    for (const auto& connection : connections) {
      if (connection->phase.load() != Phase::idle) continue;
      if (victim == nullptr || connection->idleSince() < victim->idleSince()) {
        victim = connection.get();
      }
    }
    if (victim == nullptr) return false;
    // The victim may have begun a request meanwhile; then look again.
    Phase expected = Phase::idle;
    if (!victim->phase.compare_exchange_strong(expected, Phase::cut)) continue;
    ServerStats::add(stats.connectionsEvicted);
    --uncut;
    victim->shutDownSocket();
    return true;
  }
}

void ConnectionTable::closeIdleLocked() {
  for (const auto& connection : connections) {
    Phase phase = connection->phase.load();
    while ((phase == Phase::idle || phase == Phase::streaming) &&
           !connection->phase.compare_exchange_weak(phase, Phase::cut)) {
    }
    // A failed exchange reloads `phase`, so idle or streaming here means the exchange succeeded; a
    // connection that turned active meanwhile is left alone.
    if (phase == Phase::idle || phase == Phase::streaming) {
      --uncut;
      connection->shutDownSocket();
    }
  }
}

void ConnectionTable::cutAllLocked() {
  for (const auto& connection : connections) cutLocked(*connection);
}

void ConnectionTable::remove(const std::shared_ptr<Connection>& connection) {
  {
    // Once cut, no other thread touches the socket.
    std::lock_guard lock(mutex);
    if (connection->phase.exchange(Phase::cut) != Phase::cut) --uncut;
  }
  connection->closeSocket();
  // The last touch of the table: its owner may destroy it once the set is empty.
  std::lock_guard lock(mutex);
  // Erasing and notifying under the mutex keeps a waiter from seeing the empty set before
  // notify_all has returned.
  connections.erase(connection);
  changed.notify_all();
}

}  // namespace http
