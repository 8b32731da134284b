/*
 * Answers requests from slots that each keep one built body for a table version and variant, and
 * lets concurrent requests for a slot share a build. answer() returns the kept body, waits for a
 * running build, or registers its own; finish() gives the outcome to the waiters and passes a body
 * to keepLocked(), which evicts others to stay in budget. Where both locks are held, the table's
 * is taken before mutex_.
 */
#include "registry/kept_answers.h"

#include <optional>

#include "registry/record_array.h"

namespace velquor {

KeptAnswers::KeptAnswers(size_t slots, uint64_t allowance)
    : allowance_(allowance), slots_(slots) {}

Encoding KeptAnswers::answer(size_t slot, int64_t variant, const ReadTable& readTable,
                             const std::function<TableView()>& view,
                             const std::function<std::vector<Encoding>()>& select) {
  std::optional<uint64_t> seen;  // the table's version when this request first looked
  for (;;) {
    std::shared_ptr<Build> build;
    std::vector<Encoding> encodings;
    uint64_t tableBytes = 0;
    {
      std::shared_lock table = readTable();
      const TableView now = view();
      // Set on the first pass and left alone: a request that first saw version 7 accepts a body of
      // version 8 even if the table has since reached 9.
      if (!seen) seen = now.version;
      std::unique_lock lock(mutex_);
      Slot& kept = slots_.at(slot);
      if (kept.body && kept.version == now.version && kept.variant == variant) {
        kept.lastUsed = ++uses_;
        return kept.body;
      }
      if (kept.running) {
        // Another request builds this slot's body: wait for it without the table lock.
        build = kept.running;
        table.unlock();
        ++waiting_;
        built_.wait(lock, [&] { return build->done; });
        --waiting_;
        // A failed build leaves no body, so its waiters go round again and one of them may build.
        if (build->body && build->variant == variant && build->version >= *seen) {
          return build->body;
        }
        continue;  // another variant, or a table older than this request saw: build anew
      }
      if (kept.body) {
        // Stale from now on: freed before the new body is built, not after.
        keptBytes_ -= kept.body->size();
        kept.body.reset();
      }
      build = std::make_shared<Build>(Build{.version = now.version, .variant = variant});
      kept.running = build;
      ++builds_;
      // Selection runs without mutex_ but still under the table lock, so the records match the
      // version noted in the build.
      lock.unlock();
      tableBytes = now.bytes;
      try {
        encodings = select();
      } catch (...) {
        // Without this the slot would stay marked as running and its waiters would never wake.
        finish(slot, build, nullptr, 0);
        throw;
      }
    }
    Encoding body;
    try {
      // The join runs after the table lock is released; the encodings are shared and immutable, so
      // later table changes do not affect them.
      body = std::make_shared<const std::string>(recordArray(encodings, "\n"));
    } catch (...) {
      finish(slot, build, nullptr, 0);
      throw;
    }
    finish(slot, build, body, tableBytes);
    return body;
  }
}

void KeptAnswers::finish(size_t slot, const std::shared_ptr<Build>& build, Encoding body,
                         uint64_t tableBytes) {
  {
    std::lock_guard lock(mutex_);
    Slot& kept = slots_.at(slot);
    if (kept.running == build) kept.running.reset();
    build->done = true;
    build->body = body;
    if (body) keepLocked(kept, *build, std::move(body), tableBytes);
  }
  built_.notify_all();
}

void KeptAnswers::keepLocked(Slot& kept, const Build& build, Encoding body, uint64_t tableBytes) {
  // Builds of a slot follow one another, so this body is the slot's newest.
  if (kept.body) keptBytes_ -= kept.body->size();
  kept.body.reset();
  // With a table of 100 bytes and an allowance of 50, a 160-byte body is returned but not kept. If
  // 60 and 50 are kept and 70 arrives, the total of 180 passes 150, and dropping the least
  // recently used, say the 60, leaves 120.
  const uint64_t budget = tableBytes + allowance_;
  if (body->size() > budget) return;
  kept.version = build.version;
  kept.variant = build.variant;
  kept.body = std::move(body);
  kept.lastUsed = ++uses_;
  keptBytes_ += kept.body->size();
  while (keptBytes_ > budget) {
    Slot* oldest = nullptr;
    for (Slot& other : slots_) {
      if (&other == &kept || !other.body) continue;
      if (oldest == nullptr || other.lastUsed < oldest->lastUsed) oldest = &other;
    }
    if (oldest == nullptr) break;
    keptBytes_ -= oldest->body->size();
    oldest->body.reset();
  }
}

uint64_t KeptAnswers::keptBytes() const {
  std::lock_guard lock(mutex_);
  return keptBytes_;
}

uint64_t KeptAnswers::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

size_t KeptAnswers::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace velquor
