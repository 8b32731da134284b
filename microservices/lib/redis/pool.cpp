/*
 * Lends connections under a cap counted in slots. acquire() takes a slot, then a usable idle
 * connection or a newly dialled one, and hands both out as a Lease; releasing it ends in
 * giveBack(), which frees the slot and keeps or closes the connection. mutex_ guards the idle
 * queue, inUse_ and filling_; dialling and closing happen outside it, so a slow server does not
 * hold up other threads.
 */
#include "redis/pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "redis/deadline.h"

namespace redis {

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    connection_ = std::move(other.connection_);
    broken_ = std::exchange(other.broken_, false);
  }
  return *this;
}

void Pool::Lease::release() {
  if (pool_ == nullptr) return;
  // Clearing pool_ first makes a second release do nothing, so a slot is not freed twice.
  Pool* pool = std::exchange(pool_, nullptr);
  pool->giveBack(std::move(connection_), broken_);
  broken_ = false;
}

Pool::Pool(PoolConfig config, Dialer dialer)
    : config_(config),
      capacity_(config.maxActive > 0 ? std::min(config.size, config.maxActive) : config.size),
      dialer_(std::move(dialer)) {
  // With no capacity, every acquire() would wait out its time and fail.
  capacity_ = std::max(capacity_, 1);
}

Pool::~Pool() = default;

bool Pool::stale(const Connection& connection, Clock::time_point now) const {
  // Also catches a connection dialled before a retirement but queued as idle after it.
  if (connection.generation() < oldestUsable_.load()) return true;
  if (config_.maxIdleTime > Duration::zero() && now - connection.lastUsed() >= config_.maxIdleTime) return true;
  if (config_.maxLifetime > Duration::zero() && now - connection.createdAt() >= config_.maxLifetime) return true;
  return false;
}

base::Result<Pool::Lease, Failure> Pool::acquire() {
  {
    std::unique_lock lock(mutex_);
    // The wait is for a slot, not for an idle connection: whoever holds a slot may dial.
    if (!freed_.wait_until(lock, deadlineAfter(config_.waitTimeout), [&] { return inUse_ < capacity_; })) {
      return base::Unexpected{Failure{FailureKind::poolTimeout, "redis: connection pool timeout"}};
    }
    ++inUse_;
  }
  // The slot is ours now: every way out that hands out no lease gives it back.
  struct Slot {
    Pool* pool;
    ~Slot() {
      if (pool != nullptr) pool->releaseSlot();
    }
  } slot{this};

  std::unique_ptr<Connection> connection;
  while (auto candidate = takeIdle()) {
    if (!stale(*candidate, Clock::now())) {
      connection = std::move(candidate);
      break;
    }
    // A stale candidate is closed here, outside the lock.
  }
  if (!connection) {
    auto dialled = dialSafely();
    if (!dialled) return base::Unexpected{std::move(dialled).error()};
    connection = std::move(dialled).value();
  }
  Lease lease;
  // Disarms the guard: the slot now belongs to the lease, and freeing it in both places would
  // lower inUse_ twice.
  lease.pool_ = std::exchange(slot.pool, nullptr);
  lease.connection_ = std::move(connection);
  return lease;
}

void Pool::releaseSlot() {
  {
    std::lock_guard lock(mutex_);
    --inUse_;
  }
  freed_.notify_one();
}

std::unique_ptr<Connection> Pool::takeIdle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<Connection> connection;
  // Connections join at the back, so the front one has waited longest.
  if (config_.fifo) {
    connection = std::move(idle_.front());
    idle_.pop_front();
  } else {
    connection = std::move(idle_.back());
    idle_.pop_back();
  }
  return connection;
}

base::Result<std::unique_ptr<Connection>, Failure> Pool::dialSafely() {
  // A std::exception from the dialer becomes an ordinary dial failure, so replenish() still gets
  // to lower filling_.
  try {
    return dialer_();
  } catch (const std::exception& e) {
    return base::Unexpected{Failure{FailureKind::dial, fmt::format("redis: dial: {}", e.what())}};
  }
}

void Pool::giveBack(std::unique_ptr<Connection> connection, bool broken) {
  bool fill = false;
  {
    std::lock_guard lock(mutex_);
    --inUse_;
    bool keep = connection && !broken && connection->generation() >= oldestUsable_.load() &&
                (config_.maxIdle <= 0 || static_cast<int>(idle_.size()) < config_.maxIdle);
    if (keep) {
      connection->touch();
      try {
        // If the queue cannot grow, the pointer has not been moved from, and the reset below
        // closes the connection.
        idle_.push_back(std::move(connection));
      } catch (const std::bad_alloc&) {
        // No room to keep it: it is closed below instead.
      }
    }
    // Dials under way count as idle, so two threads do not fill the same gap: with a minimum of 2,
    // one idle and one being dialled ask for no more.
    fill = config_.minIdle > 0 && static_cast<int>(idle_.size()) + filling_ < config_.minIdle &&
           static_cast<int>(idle_.size()) + inUse_ + filling_ < capacity_;
  }
  freed_.notify_one();
  connection.reset();  // a broken or surplus connection is closed outside the lock
  if (fill) replenish();
}

// Opens idle connections until the minimum is reached; stops at the first failure.
void Pool::replenish() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      int idle = static_cast<int>(idle_.size());
      if (idle + filling_ >= config_.minIdle || idle + inUse_ + filling_ >= capacity_) return;
      ++filling_;
    }
    auto dialled = dialSafely();
    // Declared after dialled, so the lock is released before a connection that could not be queued
    // is closed.
    std::lock_guard lock(mutex_);
    --filling_;
    if (!dialled) return;
    try {
      idle_.push_back(std::move(dialled).value());
    } catch (const std::bad_alloc&) {
      return;
    }
    freed_.notify_one();
  }
}

void Pool::retireBefore(uint64_t generation) {
  std::deque<std::unique_ptr<Connection>> retired;
  {
    std::lock_guard lock(mutex_);
    // The mark only rises, so a late call with an older generation cannot make retired connections
    // usable again.
    if (generation > oldestUsable_.load()) oldestUsable_.store(generation);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if ((*it)->generation() < generation) {
        retired.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // `retired` closes its connections here, outside the lock.
}

size_t Pool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

int Pool::openCount() const {
  std::lock_guard lock(mutex_);
  // Includes a slot whose connection is still being dialled by acquire(), but not the dials of
  // replenish().
  return static_cast<int>(idle_.size()) + inUse_;
}

}  // namespace redis
