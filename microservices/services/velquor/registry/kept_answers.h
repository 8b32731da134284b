#pragma once
// KeptAnswers: answer bodies joined from the table's records (the lists, the best peers), kept
// while the table stays at the version they were built from, so that requests share one body
// instead of each building its own. Each slot (one request shape, or one family of shapes with a
// variant such as a count) builds one body at a time: a request that finds its slot's build
// running waits for that build and answers with its body when it is of the same variant and of
// the table at or after the version the request first saw; else it builds next. However many
// requests arrive together, a slot costs at most one body kept and one being built.
// The kept bodies together hold at most the bytes of the table's records in JSON plus
// `allowance` (at most one more copy of the table, whatever the number of slots): keeping a body
// past that lets go of the other slots' bodies, least recently used first, and a body larger than
// that on its own is answered but not kept.
// Thread-safe. The table lock is held (read side) only to read the table, never while waiting.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "registry/encoding.h"

namespace velquor {

class KeptAnswers {
 public:
  static constexpr uint64_t kDefaultAllowance = uint64_t{32} << 20;

  // What a build reads from the table under its lock.
  struct TableView {
    uint64_t version = 0;  // grows with every change of the table
    uint64_t bytes = 0;    // the JSON of every record
  };

  KeptAnswers(size_t slots, uint64_t allowance = kDefaultAllowance);

  // Takes the read side of the table's lock, held until the returned lock is released.
  using ReadTable = std::function<std::shared_lock<std::shared_mutex>()>;

  // The body for `slot` in `variant`: "[", the encodings `select` picks joined by ",", "]" and a
  // line feed. `view` and `select` run while the lock from `readTable` is held; the body is joined
  // after it is released. A build that replaces a kept body of an older table or another variant
  // lets go of that body first, so that the slot never holds both.
  Encoding answer(size_t slot, int64_t variant, const ReadTable& readTable,
                  const std::function<TableView()>& view,
                  const std::function<std::vector<Encoding>()>& select);

  // Accounting, for tests: the bytes of the bodies kept now, the bodies built so far, and the
  // requests waiting for a build now.
  uint64_t keptBytes() const;
  uint64_t builds() const;
  size_t waiting() const;

 private:
  // One body being built, shared by its builder and the requests waiting for it.
  struct Build {
    uint64_t version;
    int64_t variant;
    bool done = false;
    Encoding body = nullptr;  // null when the build failed
  };
  struct Slot {
    uint64_t version = 0;
    int64_t variant = 0;
    Encoding body;  // the kept body, if any
    uint64_t lastUsed = 0;
    std::shared_ptr<Build> running;
  };

  // Ends `build` with `body` (null: it failed), keeps the body within the budget and wakes the
  // requests waiting for it.
  void finish(size_t slot, const std::shared_ptr<Build>& build, Encoding body,
              uint64_t tableBytes);
  void keepLocked(Slot& slot, const Build& build, Encoding body, uint64_t tableBytes);

  const uint64_t allowance_;
  mutable std::mutex mutex_;  // taken inside the table lock, never around it
  std::condition_variable built_;
  std::vector<Slot> slots_;
  uint64_t keptBytes_ = 0;
  uint64_t builds_ = 0;
  size_t waiting_ = 0;
  uint64_t uses_ = 0;  // the clock of Slot::lastUsed
};

}  // namespace velquor
