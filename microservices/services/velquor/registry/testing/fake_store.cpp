/*
 * The copies, the write counter and the failing switch share one mutex, held by each method that
 * touches them. A write has taken effect or been lost by the time its queue call returns, so
 * waiting and flushing do nothing, and whenAttempted() runs its callback on the caller's thread
 * without the mutex.
 */
#include "registry/testing/fake_store.h"

namespace velquor::testing {

uint64_t FakeStore::queueSave(std::string_view id, Encoding stored) {
  std::lock_guard lock(mutex_);
  if (!failing_) copies_[std::string(id)] = std::move(stored);
  // Lost writes are numbered too, so the numbers keep rising while failing.
  return ++writes_;
}

uint64_t FakeStore::queueDelete(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (!failing_) copies_.erase(std::string(id));
  return ++writes_;
}

void FakeStore::awaitAttempt(uint64_t) {}

void FakeStore::whenAttempted(uint64_t, std::function<void()> attempted) { attempted(); }

void FakeStore::flush() {}

Encoding FakeStore::lookup(const std::string& id, const SameEncoding&) {
  std::lock_guard lock(mutex_);
  if (failing_) return nullptr;
  auto held = copies_.find(id);
  return held != copies_.end() ? held->second : nullptr;
}

std::optional<Encoding> FakeStore::lookupAtHand(const std::string& id) {
  // Takes no lock here, since lookup() locks the non-recursive mutex itself.
  return lookup(id, nullptr);
}

std::optional<std::string> FakeStore::copy(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto held = copies_.find(id);
  if (held == copies_.end()) return std::nullopt;
  return *held->second;
}

size_t FakeStore::size() const {
  std::lock_guard lock(mutex_);
  return copies_.size();
}

void FakeStore::put(const std::string& id, std::string json) {
  std::lock_guard lock(mutex_);
  copies_[id] = std::make_shared<const std::string>(std::move(json));
}

void FakeStore::setFailing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace velquor::testing
