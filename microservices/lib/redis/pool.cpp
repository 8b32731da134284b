#include "redis/pool.h"

#include <algorithm>
#include <utility>
#include <vector>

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
  Pool* pool = std::exchange(pool_, nullptr);
  pool->giveBack(std::move(connection_), broken_);
  broken_ = false;
}

Pool::Pool(PoolConfig config, Dialer dialer)
    : config_(config),
      capacity_(config.maxActive > 0 ? std::min(config.size, config.maxActive) : config.size),
      dialer_(std::move(dialer)) {
  capacity_ = std::max(capacity_, 1);
}

Pool::~Pool() = default;

bool Pool::stale(const Connection& connection, Clock::time_point now) const {
  if (config_.maxIdleTime > Duration::zero() && now - connection.lastUsed() >= config_.maxIdleTime) return true;
  if (config_.maxLifetime > Duration::zero() && now - connection.createdAt() >= config_.maxLifetime) return true;
  return false;
}

std::optional<Failure> Pool::acquire(Lease& out) {
  std::unique_ptr<Connection> connection;
  std::vector<std::unique_ptr<Connection>> expired;
  {
    std::unique_lock lock(mutex_);
    auto deadline = Clock::now() + config_.waitTimeout;
    if (!freed_.wait_until(lock, deadline, [&] { return inUse_ < capacity_; })) {
      return Failure{FailureKind::poolTimeout, "redis: connection pool timeout"};
    }
    ++inUse_;
    auto now = Clock::now();
    while (!idle_.empty() && !connection) {
      std::unique_ptr<Connection> candidate;
      if (config_.fifo) {
        candidate = std::move(idle_.front());
        idle_.pop_front();
      } else {
        candidate = std::move(idle_.back());
        idle_.pop_back();
      }
      if (stale(*candidate, now)) {
        expired.push_back(std::move(candidate));
      } else {
        connection = std::move(candidate);
      }
    }
  }
  expired.clear();  // closed outside the lock
  if (!connection) {
    if (auto failure = dialer_(connection)) {
      std::lock_guard lock(mutex_);
      --inUse_;
      freed_.notify_one();
      return failure;
    }
  }
  out = Lease();
  out.pool_ = this;
  out.connection_ = std::move(connection);
  return std::nullopt;
}

void Pool::giveBack(std::unique_ptr<Connection> connection, bool broken) {
  bool fill = false;
  {
    std::lock_guard lock(mutex_);
    --inUse_;
    bool keep = connection && !broken &&
                (config_.maxIdle <= 0 || static_cast<int>(idle_.size()) < config_.maxIdle);
    if (keep) {
      connection->touch();
      idle_.push_back(std::move(connection));
    }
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
    std::unique_ptr<Connection> connection;
    auto failure = dialer_(connection);
    std::lock_guard lock(mutex_);
    --filling_;
    if (failure) return;
    idle_.push_back(std::move(connection));
    freed_.notify_one();
  }
}

size_t Pool::idleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

int Pool::openCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(idle_.size()) + inUse_;
}

}  // namespace redis
