#pragma once
// Pool: the connections of one client. At most `size` are handed out at a time; a caller beyond
// that waits up to the pool wait. Idle connections are reused most recently used first (or longest
// idle first), skipped and closed once they idled or lived too long; new ones are opened lazily,
// never while the pool's lock is held. A Lease gives a connection back when it ends; a lease
// marked broken closes its connection instead. Connections of a retired generation (a server that
// is no longer the one to use) are closed: idle ones at once, leased ones when given back. A dial that throws (no memory, no descriptor) is a
// dial failure like any other: its slot is given back. Thread-safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "redis/connection.h"
#include "redis/failure.h"

namespace redis {

struct PoolConfig {
  int size = 10;
  Duration waitTimeout = std::chrono::seconds(4);
  bool fifo = false;
  int minIdle = 0;
  int maxIdle = 0;            // not positive: no cap
  int maxActive = 0;          // not positive: no cap
  Duration maxIdleTime = std::chrono::minutes(30);  // not positive: no limit
  Duration maxLifetime = Duration::zero();          // not positive: no limit
};

class Pool {
 public:
  using Dialer = std::function<base::Result<std::unique_ptr<Connection>, Failure>()>;

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept { *this = std::move(other); }
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { release(); }

    Connection* operator->() const { return connection_.get(); }
    Connection& operator*() const { return *connection_; }
    explicit operator bool() const { return connection_ != nullptr; }
    // The connection is closed instead of reused when the lease ends.
    void markBroken() { broken_ = true; }
    // Undoes markBroken(): the exchange on the connection completed.
    void markSound() { broken_ = false; }
    void release();

   private:
    friend class Pool;
    Pool* pool_ = nullptr;
    std::unique_ptr<Connection> connection_;
    bool broken_ = false;
  };

  Pool(PoolConfig config, Dialer dialer);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A lease on an idle connection, or on one dialled now; a pool time-out or the dial's failure.
  base::Result<Lease, Failure> acquire();

  // Closes every idle connection whose generation is below `generation` now, and each leased one
  // when it is given back; none of them is handed out again.
  void retireBefore(uint64_t generation);

  // Counts for tests and diagnostics.
  size_t idleCount() const;
  int openCount() const;

 private:
  void giveBack(std::unique_ptr<Connection> connection, bool broken);
  void releaseSlot();
  // The most or least recently used idle connection, or none.
  std::unique_ptr<Connection> takeIdle();
  // The dialer's outcome, a thrown exception turned into a dial failure.
  base::Result<std::unique_ptr<Connection>, Failure> dialSafely();
  bool stale(const Connection& connection, Clock::time_point now) const;
  void replenish();

  PoolConfig config_;
  int capacity_;
  Dialer dialer_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<Connection>> idle_;
  int inUse_ = 0;    // leases handed out, and their dials in progress
  int filling_ = 0;  // dials in progress to keep idle connections in advance
  std::atomic<uint64_t> oldestUsable_{0};  // connections of a lower generation are retired; set under mutex_
};

}  // namespace redis
