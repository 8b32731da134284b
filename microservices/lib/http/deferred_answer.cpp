/*
 * Passes one answer from the thread that finishes it to the waiter, under a mutex. The first
 * finish wins and later ones are dropped. When wakeWith returns false the answer is already in, so
 * no wake will come and the waiter must go straight to take.
 */
#include "http/deferred_answer.h"

#include <utility>

#include "http/response.h"

namespace http {

DeferredState::DeferredState() = default;
DeferredState::~DeferredState() = default;

void DeferredState::finish(Response answer) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    answer_ = std::make_unique<Response>(std::move(answer));
    wake = std::move(wake_);
    wake_ = nullptr;
  }
  // Called after unlocking, so the wake may use this state without deadlocking.
  if (wake) wake();
}

bool DeferredState::wakeWith(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (finished_) return false;
  wake_ = std::move(wake);
  return true;
}

std::unique_ptr<Response> DeferredState::take() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
  return std::move(answer_);
}

DeferredAnswer::DeferredAnswer(std::shared_ptr<DeferredState> state)
    : owner_(new Owner{std::move(state)}) {}

void DeferredAnswer::finish(Response answer) const { owner_->state->finish(std::move(answer)); }

// An owner that goes unanswered still releases the waiter, with a 500; after an earlier finish
// this one is ignored.
DeferredAnswer::Owner::~Owner() {
  if (!state) return;
  Response failure;
  writeError(failure, 500, "500 Internal Server Error");
  state->finish(std::move(failure));
}

}  // namespace http
