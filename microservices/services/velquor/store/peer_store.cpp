#include "store/peer_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "base/thread.h"
#include "registry/peer_json.h"
#include "store/peer_key.h"

namespace velquor {
namespace {

using Clock = std::chrono::steady_clock;

// The lookup cache's bounds: entries, and bytes of answers.
constexpr size_t kCacheEntries = 100'000;
constexpr size_t kCacheBytes = 64 * 1024 * 1024;

// Writes taken from the queue for one pipeline at the most (the client splits it into batches).
constexpr size_t kBatchLimit = 512;
constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
constexpr std::chrono::seconds kIdleLook{1};
// Accepted writes made again on a new primary: those accepted this long before the switch.
constexpr std::chrono::seconds kReplayWindow{30};

}  // namespace

PeerStore::PeerStore(redis::Client& client, StoreMetrics metrics)
    : client_(client), metrics_(std::move(metrics)), cache_(kCacheEntries, kCacheBytes) {
  redis::InvalidationCallbacks callbacks{
      .invalidated =
          [this](const std::vector<std::string>& keys) {
            std::vector<std::string> ids;
            ids.reserve(keys.size());
            for (const std::string& key : keys) {
              if (key.starts_with(kPeerKeyPrefix)) ids.push_back(key.substr(kPeerKeyPrefix.size()));
            }
            cache_.invalidate(ids);
          },
      .reset = [this] { cache_.clear(); },
  };
  // The listener opens its links through the client, so that on Sentinel it follows the primary.
  // A cluster's invalidations come from whichever node holds a key, and a node that takes over
  // slots before the map shows it would change keys unheard: there, lookups always ask Redis.
  if (client_.options().topology == redis::Topology::cluster) {
    base::logLine("Lookups are not cached: the invalidations of a cluster cannot keep them exact");
  } else if (auto listener = redis::InvalidationListener::start(
                 client_.options(), std::string(kPeerKeyPrefix), callbacks, &client_)) {
    listener_ = std::move(listener).value();
  } else {
    base::logLine(fmt::format("Lookups are not cached: {}",
                              base::logValue(listener.error(), base::kLogTextLimit)));
  }
  writer_ = base::startStoppableThreadWithoutSignals([this](std::stop_token stop) { writeLoop(stop); });
  switches_ = client_.onPrimarySwitch([this] { replayAfterSwitch(); });
}

PeerStore::~PeerStore() {
  switches_.reset();
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
}

uint64_t PeerStore::queueSave(std::string_view id, std::shared_ptr<const std::string> stored) {
  std::lock_guard lock(mutex_);
  const uint64_t seq = queue_.push(peerKey(id), std::move(stored), Clock::now());
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  // Any cached answer is stale from now on. Redis's invalidation of the key only comes after the
  // write, and a lookup made in between must not answer the old copy.
  cache_.invalidate({std::string(id)});
  return seq;
}

uint64_t PeerStore::queueDelete(std::string_view id) {
  std::lock_guard lock(mutex_);
  const uint64_t seq = queue_.push(peerKey(id), nullptr, Clock::now());
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  // Any cached answer is stale from now on. Redis's invalidation of the key only comes after the
  // write, and a lookup made in between must not answer the old copy.
  cache_.invalidate({std::string(id)});
  return seq;
}

void PeerStore::awaitAttempt(uint64_t seq) {
  std::unique_lock lock(mutex_);
  // A caller that waits sends the queued writes itself whenever no one else is sending: its batch
  // carries its own write and every write queued before it, with no hand-over to the writer.
  while (attemptedThrough_ < seq && !stopped_) {
    if (!sending_ && queue_.hasFresh()) {
      sendBatch(lock, false);
    } else {
      attempted_.wait(lock);
    }
  }
}

void PeerStore::sendBatch(std::unique_lock<std::mutex>& lock, bool retries) {
  sending_ = true;
  uint64_t through = 0;
  std::vector<StoreWrite> batch = retries ? queue_.takeRetries(Clock::now(), kPeerCopyExpiry)
                                          : queue_.takeFresh(kBatchLimit, through);
  const int64_t switchesBefore = client_.switches();
  lock.unlock();
  const std::vector<base::Status> outcomes = send(batch);
  lock.lock();
  settle(batch, outcomes);
  // A batch that was out while the primary moved may have been taken by the old primary after the
  // recent writes were queued again for the new one: they are queued again once more, with it.
  if (client_.switches() != switchesBefore) replayLocked();
  if (through > 0) attemptedThrough_ = through;
  sending_ = false;
  attempted_.notify_all();
  work_.notify_one();
}

std::vector<base::Status> PeerStore::send(const std::vector<StoreWrite>& batch) {
  if (batch.empty()) return {};
  const std::string expiry = std::to_string(kPeerCopyExpiry.count());
  std::vector<std::vector<std::string>> commands;
  commands.reserve(batch.size());
  for (const StoreWrite& write : batch) {
    if (write.value) {
      commands.push_back({"set", write.key, *write.value, "ex", expiry});
    } else {
      commands.push_back({"del", write.key});
    }
  }
  std::vector<base::Status> outcomes;
  outcomes.reserve(batch.size());
  for (auto& reply : client_.pipeline(commands)) {
    outcomes.push_back(reply.ok() ? base::Status() : base::Status(base::Error{reply.error()}));
  }
  return outcomes;
}

void PeerStore::settle(std::vector<StoreWrite>& batch, const std::vector<base::Status>& outcomes) {
  size_t failures = 0;
  const std::string* firstError = nullptr;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (outcomes[i].ok()) {
      queue_.accepted(batch[i], Clock::now());
    } else {
      if (firstError == nullptr) firstError = &outcomes[i].error();
      ++failures;
      queue_.failed(std::move(batch[i]));
    }
  }
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  if (failures == 0) {
    if (batch.empty()) return;
    // Redis takes writes again: what waits for a retry goes at once.
    backoff_ = std::chrono::milliseconds(0);
    retryAt_ = Clock::now();
    return;
  }
  metrics_.WriteFailures->add(static_cast<double>(failures));
  backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, kMaxBackoff);
  retryAt_ = Clock::now() + backoff_;
  failureLog_.report(fmt::format("Store write failed: {} ({} writes pending)",
                                 base::logValue(*firstError, base::kLogTextLimit),
                                 queue_.pendingCount()));
}

void PeerStore::flush() {
  std::lock_guard lock(mutex_);
  work_.notify_one();
}

void PeerStore::writeLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // On a stop, writes never tried get one last attempt; retries are given up.
  while (!stop.stop_requested() || queue_.hasFresh() || sending_) {
    if (sending_) {
      attempted_.wait(lock);  // a caller is sending; only one batch is ever out, to keep the order
      continue;
    }
    const auto now = Clock::now();
    const bool retryDue = queue_.hasRetries() && now >= retryAt_ && !stop.stop_requested();
    if (!retryDue && !queue_.hasFresh()) {
      // Callers send their own writes; the writer is woken for those nobody waits for (flush), and
      // looks again at least once a second in case a write was left behind.
      const auto wake = queue_.hasRetries() ? std::min(retryAt_, now + kIdleLook) : now + kIdleLook;
      work_.wait_until(lock, stop, wake, [&] { return queue_.hasFresh() && !sending_; });
      continue;
    }
    // Retries go first when due: they are older than any fresh write.
    sendBatch(lock, retryDue);
  }
  stopped_ = true;
  attempted_.notify_all();
}

PeerStore::Lookup PeerStore::lookup(const std::string& id) {
  const std::string key = peerKey(id);
  auto isPending = [&] {
    std::lock_guard lock(mutex_);
    return queue_.pending(key);
  };
  const bool caching = listener_ != nullptr && listener_->active();
  // The ticket is taken before the queue is looked at: a write queued after this point takes it
  // away (queueSave, queueDelete), and one queued before is seen pending below, so a copy that a
  // write has made stale is never cached.
  const uint64_t ticket = caching ? cache_.beginFill(id) : 0;
  auto abandon = [&]() -> Lookup {
    if (ticket != 0) cache_.abandonFill(id, ticket);
    return {};
  };
  if (isPending()) return abandon();
  if (caching) {
    if (auto cached = cache_.find(id)) {
      abandon();
      return {*cached, *cached ? Source::cache : Source::table};
    }
  }
  auto stored = client_.get(key);
  if (!stored.ok()) return abandon();
  // A write queued while the copy was read makes that copy stale too.
  if (isPending()) return abandon();
  std::shared_ptr<const std::string> answer;
  if (stored.value()) {
    // The answer is the record as this service writes it, whoever stored the copy.
    if (auto decoded = readPeerWhole(*stored.value()); decoded.ok()) {
      answer = std::make_shared<const std::string>(peerToJson(decoded.value()));
    }
  }
  if (ticket != 0) cache_.completeFill(id, ticket, answer);
  return {answer, answer ? Source::store : Source::table};
}

void PeerStore::replayAfterSwitch() {
  std::lock_guard lock(mutex_);
  replayLocked();
}

void PeerStore::replayLocked() {
  const size_t replayed = queue_.replayAccepted(Clock::now(), kReplayWindow);
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  backoff_ = std::chrono::milliseconds(0);
  retryAt_ = Clock::now();  // retries go to the new primary at once
  work_.notify_one();
  switchLog_.report(fmt::format("Redis primary moved: {} recent writes queued again", replayed));
}

size_t PeerStore::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.pendingCount();
}

}  // namespace velquor
