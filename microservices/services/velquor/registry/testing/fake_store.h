#pragma once
// Test support: FakeStore, an in-memory StorePort for the tests of the registry and the jobs. It
// behaves as a store that takes every write at once: it keeps the copy each write leaves (the last
// save of an id, gone after its delete) and answers lookups from those copies. While failing, it
// behaves as a store that is down: writes are lost and lookups miss. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "registry/store_port.h"

namespace velquor::testing {

class FakeStore : public StorePort {
 public:
  uint64_t queueSave(std::string_view id, Encoding stored) override;
  uint64_t queueDelete(std::string_view id) override;
  void awaitAttempt(uint64_t write) override;
  // Runs `attempted` at once: every write is taken as it is queued.
  void whenAttempted(uint64_t write, std::function<void()> attempted) override;
  void flush() override;
  Encoding lookup(const std::string& id, const SameEncoding& same) override;
  // Always lookup()'s answer: every copy is at hand.
  std::optional<Encoding> lookupAtHand(const std::string& id) override;

  // The copy the store holds for `id`, if any.
  std::optional<std::string> copy(const std::string& id) const;
  // The number of copies held.
  size_t size() const;
  // Leaves a copy as another writer (an earlier run) would.
  void put(const std::string& id, std::string json);
  void setFailing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Encoding, std::less<>> copies_;
  uint64_t writes_ = 0;
  bool failing_ = false;
};

}  // namespace velquor::testing
