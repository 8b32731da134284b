#pragma once
// StorePort: what the registry needs from the peers' copies in the store, implemented by store/
// over Redis (and by an in-memory fake in the registry's tests). The table decides and the store
// follows: the registry queues each write while it holds the table lock, so that the writes of
// every key reach the store in the table's order, and waits for the write's first attempt after
// releasing the lock, either blocking (awaitAttempt) or by being told (whenAttempted).
// Implementations are thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "registry/encoding.h"

namespace velquor {

class StorePort {
 public:
  virtual ~StorePort() = default;

  // Queue the copy of `id` (its JSON as the table encoded it), or its deletion, with the table
  // lock held. The number names the write to awaitAttempt().
  virtual uint64_t queueSave(std::string_view id, Encoding stored) = 0;
  virtual uint64_t queueDelete(std::string_view id) = 0;

  // Blocks, without the table lock, until a first attempt at write `write` was made.
  virtual void awaitAttempt(uint64_t write) = 0;
  // Runs `attempted` once a first attempt at write `write` was made, without blocking the caller:
  // at once on the calling thread when it was made already, else on the thread that settled the
  // attempt. `attempted` must not throw nor call back into the store's writes.
  virtual void whenAttempted(uint64_t write, std::function<void()> attempted) = 0;
  // Lets the writes queued so far go out without anyone waiting for them.
  virtual void flush() = 0;

  // The caller's own encoding of a peer when its bytes are `answer`'s (the table's record, while
  // it reads the same), else null: a lookup answers and keeps that one instead of a copy.
  using SameEncoding = std::function<Encoding(std::string_view answer)>;

  // The stored copy of `id` as the record's JSON, or null when the table must answer: no copy, an
  // unreadable one, a failing store, or a write of the peer still pending (the copy is stale).
  virtual Encoding lookup(const std::string& id, const SameEncoding& same) = 0;
  // lookup()'s answer when it is known without asking the store (the copy is known stale, or a
  // cache holds the peer), counted as lookup() counts it; nullopt when only the store can tell.
  virtual std::optional<Encoding> lookupAtHand(const std::string& id) = 0;
};

}  // namespace velquor
