#pragma once
// ConnectionTable: the server's connections as the connection bound and the shutdown see them.
// Admission keeps the count of connections not yet cut within the bound, cutting the one idle for
// the longest time to make room; shutdown cuts idle and streaming connections, and at the end every
// connection. Cutting shuts the socket down, which ends any wait of its loop on it at once; the
// connection then leaves the table, and only then is its socket closed, so that no other thread
// can reach a closed descriptor through the table. Set changes take the mutex; a connection moves
// between idle and active without it (Connection::phase).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "http/server_stats.h"

namespace http {

class Connection;

struct ConnectionTable {
  ConnectionTable(size_t bound, ServerStats& stats) : bound(bound), stats(stats) {}

  const size_t bound;
  ServerStats& stats;

  std::mutex mutex;
  std::condition_variable changed;  // a connection left, or the accepting thread stopped
  // Set under the mutex, read anywhere: no new connection is admitted, none is kept alive.
  std::atomic<bool> shuttingDown{false};
  std::set<std::shared_ptr<Connection>> connections;
  size_t uncut = 0;  // connections not yet cut: what the bound counts

  // Takes `connection` in within the bound, cutting the longest-idle one when the bound is reached.
  // False when every connection is inside a request or a stream (the caller closes the newcomer).
  bool admitLocked(const std::shared_ptr<Connection>& connection);
  // Cuts every idle and every streaming connection (shutdown).
  void closeIdleLocked();
  void cutAllLocked();
  void cutLocked(Connection& connection);
  // Takes `connection` out and closes its socket.
  void remove(const std::shared_ptr<Connection>& connection);

 private:
  bool evictLongestIdleLocked();
};

}  // namespace http
