#include "store/peer_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "base/log_value.h"
#include "base/thread.h"
#include "redis/key_tracking.h"
#include "registry/peer_json.h"
#include "store/peer_key.h"

namespace velquor {
namespace {

// The lookup cache's bounds: entries, and bytes of answers.
constexpr size_t kCacheEntries = 100'000;
constexpr size_t kCacheBytes = 64 * 1024 * 1024;

// Writes taken from the queue for one pipeline at the most (the client splits it into batches).
constexpr size_t kBatchLimit = 512;
constexpr std::chrono::seconds kIdleLook{1};
// The writer's pause after a fault of its own (a throw while taking a batch).
constexpr std::chrono::milliseconds kFaultPause{100};
// Writer threads on a cluster: batches of that many lanes (primaries) may be out side by side
// without any caller waiting on them, so that a primary that stops answering holds up only its own.
constexpr size_t kClusterWriters = 8;
// Accepted writes made again on a new primary: those accepted this long before the switch.
constexpr std::chrono::seconds kReplayWindow{30};

// Releases a held lock for its scope and takes it back when the scope ends, however it ends.
class Unlocked {
 public:
  explicit Unlocked(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
  ~Unlocked() { lock_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  std::unique_lock<std::mutex>& lock_;
};

}  // namespace

PeerStore::PeerStore(redis::Client& client, StoreMetrics metrics, Pipeline pipeline)
    : client_(client),
      metrics_(std::move(metrics)),
      pipeline_(pipeline ? std::move(pipeline)
                         : [&client](const std::vector<std::vector<std::string>>& commands) {
                             return client.pipeline(commands);
                           }),
      lanes_(client.spreadsKeys()),
      cache_(kCacheEntries, kCacheBytes) {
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
  // The listener opens its links through the client: on Sentinel it follows the primary, on a
  // cluster it tracks every primary of the slot map.
  if (auto listener = redis::trackKeys(client_, std::string(kPeerKeyPrefix), callbacks)) {
    listener_ = std::move(listener).value();
  } else {
    base::logLine(fmt::format("Lookups are not cached: {}",
                              base::logValue(listener.error(), base::kLogTextLimit)));
  }
  // Lanes go out side by side: on a cluster, one writer per lane that may have a batch out.
  const size_t writers = client_.spreadsKeys() ? kClusterWriters : 1;
  writersRunning_ = writers;
  writers_.reserve(writers);
  for (size_t i = 0; i < writers; ++i) {
    writers_.push_back(base::startStoppableThreadWithoutSignals(
        [this](std::stop_token stop) { writeLoop(stop); }));
  }
  switches_ = client_.onPrimarySwitch([this] { replayAfterSwitch(); });
}

PeerStore::~PeerStore() {
  switches_.reset();
  for (std::jthread& writer : writers_) writer.request_stop();
  for (std::jthread& writer : writers_) {
    if (writer.joinable()) writer.join();
  }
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
  // A caller that waits sends the queued writes of its lane itself whenever that lane has no batch
  // out: its batch carries its own write and the writes of its lane queued before it, with no
  // hand-over to the writer. Any end of a batch wakes it to look again.
  while (!stopped_ && !queue_.attempted(seq)) {
    std::optional<Batch> batch;
    if (const StoreWrite* own = queue_.waiting(seq)) {
      const WriteRoutes routes(client_);
      batch = takeFresh(routes, &routes.laneOf(lanes_.slotOf(own->key)));
    }
    if (batch) {
      sendBatch(lock, std::move(*batch));
    } else {
      attempted_.wait(lock);
    }
  }
}

void PeerStore::whenAttempted(uint64_t seq, std::function<void()> attempted) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && !queue_.attempted(seq)) {
      attemptCallbacks_.emplace(seq, std::move(attempted));
      ++wakeups_;
      work_.notify_one();
      return;
    }
  }
  attempted();
}

std::optional<PeerStore::Batch> PeerStore::takeFresh(const WriteRoutes& routes, const std::string* lane) {
  if (lane == nullptr) {
    const StoreWrite* oldest = queue_.firstFresh([&](const StoreWrite& write) {
      const int slot = lanes_.slotOf(write.key);
      return !lanes_.slotBusy(slot) && !lanes_.sending(routes.laneOf(slot));
    });
    if (oldest == nullptr) return std::nullopt;
    lane = &routes.laneOf(lanes_.slotOf(oldest->key));
  }
  if (lanes_.sending(*lane)) return std::nullopt;
  // What may throw comes first: nothing is taken from the queue that could be lost on the way.
  Batch batch;
  batch.lane = *lane;
  lanes_.prepare(batch.lane);
  batch.writes = queue_.takeFresh(kBatchLimit, [&](const StoreWrite& write) {
    const int slot = lanes_.slotOf(write.key);
    return !lanes_.slotBusy(slot) && routes.laneOf(slot) == batch.lane;
  });
  if (batch.writes.empty()) return std::nullopt;
  return batch;
}

std::optional<PeerStore::Batch> PeerStore::takeRetries(const WriteRoutes& routes, Clock::time_point now) {
  const StoreWrite* due = queue_.firstRetry([&](const StoreWrite& write) {
    const int slot = lanes_.slotOf(write.key);
    const std::string& lane = routes.laneOf(slot);
    return !lanes_.slotBusy(slot) && !lanes_.sending(lane) && lanes_.retryDue(lane, now);
  });
  if (due == nullptr) return std::nullopt;
  Batch batch;
  batch.lane = routes.laneOf(lanes_.slotOf(due->key));
  lanes_.prepare(batch.lane);
  batch.writes = queue_.takeRetries(now, kPeerCopyExpiry, [&](const StoreWrite& write) {
    const int slot = lanes_.slotOf(write.key);
    return !lanes_.slotBusy(slot) && routes.laneOf(slot) == batch.lane;
  });
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));  // some were given up
  if (batch.writes.empty()) return std::nullopt;
  return batch;
}

// A batch out. From its start to its end it holds its lane and its slots, so that no other batch
// can overtake its writes. Its end, however it comes (a throw included), fails every write still
// without an outcome (to be retried as usual), applies the lane's back-off, frees the lane and
// the slots and wakes everyone waiting for a batch to end. Made and ended with mutex_ held.
class PeerStore::OutBatch {
 public:
  OutBatch(PeerStore& store, Batch& batch) noexcept : store_(store), batch_(batch) {
    store_.lanes_.begin(batch_.lane);
    for (const StoreWrite& write : batch_.writes) store_.lanes_.holdSlot(store_.lanes_.slotOf(write.key));
  }

  ~OutBatch() {
    const size_t unsettled = batch_.writes.size() - batch_.settled;
    for (; batch_.settled < batch_.writes.size(); ++batch_.settled) {
      store_.queue_.failed(batch_.writes[batch_.settled]);
    }
    if (unsettled > 0) {
      store_.metrics_.WriteFailures->add(static_cast<double>(unsettled));
      store_.metrics_.PendingWrites->set(static_cast<double>(store_.queue_.pendingCount()));
    }
    for (const StoreWrite& write : batch_.writes) store_.lanes_.freeSlot(store_.lanes_.slotOf(write.key));
    store_.lanes_.end(batch_.lane, unsettled == 0 && batch_.failures == 0, Clock::now());
    ++store_.wakeups_;
    store_.attempted_.notify_all();
    store_.work_.notify_all();
  }

  OutBatch(const OutBatch&) = delete;
  OutBatch& operator=(const OutBatch&) = delete;

 private:
  PeerStore& store_;
  Batch& batch_;
};

void PeerStore::sendBatch(std::unique_lock<std::mutex>& lock, Batch batch) noexcept {
  {
    const OutBatch out(*this, batch);
    try {
      const uint64_t replaysBefore = replays_;
      std::vector<base::Status> outcomes;
      {
        const Unlocked unlocked(lock);
        outcomes = send(batch.writes);
      }
      settle(batch, outcomes);
      // A replay while the batch was out left its writes out (they were pending), and the old
      // primary may have taken them after it: the recent writes are queued again once more, with
      // them. Both counts are read under the lock that the replay holds, so no replay goes unseen.
      if (replays_ != replaysBefore) replayLocked();
    } catch (const std::exception& e) {
      reportFault(e.what());
    } catch (...) {
      reportFault("unknown exception");
    }
  }
  runAttempted(lock, false);
}

void PeerStore::runAttempted(std::unique_lock<std::mutex>& lock, bool all) noexcept {
  std::vector<std::function<void()>> ready;
  try {
    for (auto it = attemptCallbacks_.begin(); it != attemptCallbacks_.end();) {
      if (!all && !queue_.attempted(it->first)) {
        ++it;
        continue;
      }
      ready.push_back(std::move(it->second));
      it = attemptCallbacks_.erase(it);
    }
  } catch (...) {
    // Out of memory: the callbacks not taken stay, for the end of the next batch.
  }
  if (ready.empty()) return;
  const Unlocked unlocked(lock);
  // The callbacks log a line per write: the batch's lines go out in one write.
  const base::GatheredLog gathered;
  for (auto& attempted : ready) {
    try {
      attempted();
    } catch (...) {
      // Callbacks do not throw; one that does loses only what it was to report.
    }
  }
}

std::vector<base::Status> PeerStore::send(const std::vector<StoreWrite>& batch) {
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
  for (auto& reply : pipeline_(commands)) {
    outcomes.push_back(reply.ok() ? base::Status() : base::Status(base::Error{reply.error().message}));
  }
  return outcomes;
}

void PeerStore::settle(Batch& batch, const std::vector<base::Status>& outcomes) {
  const std::string* firstError = nullptr;
  const auto now = Clock::now();
  for (; batch.settled < batch.writes.size(); ++batch.settled) {
    const size_t i = batch.settled;
    if (i < outcomes.size() && outcomes[i].ok()) {
      queue_.accepted(batch.writes[i], now);
      continue;
    }
    if (firstError == nullptr && i < outcomes.size()) firstError = &outcomes[i].error();
    ++batch.failures;
    queue_.failed(batch.writes[i]);
  }
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  if (batch.failures == 0) return;
  metrics_.WriteFailures->add(static_cast<double>(batch.failures));
  static const std::string kNoReply = "redis: no reply";
  failureLog_.report(fmt::format("Store write failed: {} ({} writes pending)",
                                 base::logValue(firstError != nullptr ? *firstError : kNoReply,
                                                base::kLogTextLimit),
                                 queue_.pendingCount()));
}

void PeerStore::reportFault(const char* what) noexcept {
  try {
    failureLog_.report(fmt::format("Store write failed: {} ({} writes pending)",
                                   base::logValue(what, base::kLogTextLimit), queue_.pendingCount()));
  } catch (...) {
    // Out of memory even for the line: the failure still shows in the metrics.
  }
}

void PeerStore::flush() {
  std::lock_guard lock(mutex_);
  ++wakeups_;
  work_.notify_one();
}

void PeerStore::writeLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // On a stop, writes never tried get one last attempt; retries are given up.
  while (!stop.stop_requested() || queue_.hasFresh() || lanes_.anySending()) {
    try {
      const auto now = Clock::now();
      const WriteRoutes routes(client_);
      // Retries go first when due: they are older than any fresh write of their lane.
      std::optional<Batch> batch;
      if (!stop.stop_requested()) batch = takeRetries(routes, now);
      if (!batch) batch = takeFresh(routes, nullptr);
      if (batch) {
        sendBatch(lock, std::move(*batch));
        continue;
      }
      if (stop.stop_requested()) {
        attempted_.wait(lock);  // what is left waits for a batch out, whose end wakes this
        continue;
      }
      lanes_.forgetIdle(now);
      // Callers send their own writes; the writer is woken for those nobody waits for (flush) and
      // by the end of every batch, looks again when a back-off runs out, and at least once a
      // second in case a write was left behind.
      auto wake = now + kIdleLook;
      if (queue_.hasRetries()) {
        if (auto next = lanes_.nextRetryAfter(now)) wake = std::min(wake, *next);
      }
      const uint64_t seen = wakeups_;
      work_.wait_until(lock, stop, wake, [&] { return wakeups_ != seen; });
    } catch (const std::exception& e) {
      reportFault(e.what());  // the writes stay queued: looked at again after a pause
      work_.wait_for(lock, stop, kFaultPause, [] { return false; });
    }
  }
  if (--writersRunning_ > 0) return;
  stopped_ = true;
  attempted_.notify_all();
  runAttempted(lock, true);
}

std::shared_ptr<const std::string> PeerStore::lookup(const std::string& id,
                                                     const SameEncoding& same) {
  Lookup found = lookupStored(id, same);
  if (found.answer) {
    metrics_.Lookups->withLabelValues({found.source == Source::cache ? "cache" : "store"}).inc();
  }
  return found.answer;
}

std::optional<std::shared_ptr<const std::string>> PeerStore::lookupAtHand(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (queue_.pending(peerKey(id))) return nullptr;  // the copy is stale: the table answers
  }
  if (listener_ == nullptr || !listener_->active()) return std::nullopt;
  auto cached = cache_.find(id);
  if (cached && *cached) metrics_.Lookups->withLabelValues({"cache"}).inc();
  return cached;
}

PeerStore::Lookup PeerStore::lookupStored(const std::string& id, const SameEncoding& same) {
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
      std::string json = peerToJson(decoded.value());
      if (same) answer = same(json);
      if (!answer) answer = std::make_shared<const std::string>(std::move(json));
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
  ++replays_;
  const size_t replayed = queue_.replayAccepted(Clock::now(), kReplayWindow);
  metrics_.PendingWrites->set(static_cast<double>(queue_.pendingCount()));
  lanes_.retryAllNow(Clock::now());  // retries go to the new primary at once
  ++wakeups_;
  work_.notify_one();
  switchLog_.report(fmt::format("Redis primary moved: {} recent writes queued again", replayed));
}

size_t PeerStore::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.pendingCount();
}

}  // namespace velquor
