/*
 * Maps hash slots to lane names and keeps, per lane, whether a batch is out and when retries may
 * go. A caller runs prepare, then begin, then end for each batch; begin does nothing for a lane
 * without an entry. Success drops the entry, so a lane with no entry is idle and free to retry.
 * Failure keeps it with a longer back-off.
 */
#include "store/write_lanes.h"

#include <algorithm>

namespace velquor {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{100};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
// A lane with nothing out is forgotten this long after its last failure.
constexpr std::chrono::minutes kForgetIdle{1};

// laneOf returns a reference, so this name has to outlive the call.
const std::string kNoLane;

}  // namespace

WriteRoutes::WriteRoutes(const redis::Client& client) {
  map_ = client.slotMap();
}

const std::string& WriteRoutes::laneOf(int slot) const {
  if (!map_) return kNoLane;
  const std::string* owner = map_->ownerOf(slot);
  return owner != nullptr ? *owner : kNoLane;
}

bool WriteLanes::sending(std::string_view lane) const {
  auto found = lanes_.find(lane);
  return found != lanes_.end() && found->second.sending;
}

bool WriteLanes::retryDue(std::string_view lane, Clock::time_point now) const {
  auto found = lanes_.find(lane);
  return found == lanes_.end() || found->second.retryAt <= now;
}

std::optional<WriteLanes::Clock::time_point> WriteLanes::nextRetryAfter(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  for (const auto& [name, lane] : lanes_) {
    if (lane.retryAt > now && (!next || lane.retryAt < *next)) next = lane.retryAt;
  }
  return next;
}

// An existing entry is left as it is, so preparing a lane again keeps its back-off.
void WriteLanes::prepare(const std::string& lane) { lanes_.try_emplace(lane); }

void WriteLanes::begin(std::string_view lane) noexcept {
  auto found = lanes_.find(lane);
  if (found == lanes_.end() || found->second.sending) return;  // not prepared: a caller's error
  found->second.sending = true;
  ++out_;
}

void WriteLanes::end(std::string_view lane, bool allAccepted, Clock::time_point now) noexcept {
  auto found = lanes_.find(lane);
  if (found == lanes_.end()) return;
  Lane& state = found->second;
  // The check keeps the unsigned count from wrapping when no batch was out.
  if (state.sending) --out_;
  state.sending = false;
  if (allAccepted) {
    lanes_.erase(found);  // no back-off: the lane's retries go at once
    return;
  }
  // Successive failures wait 100, 200, 400, 800 and then 1000 ms, since 1600 is capped.
  state.backoff = state.backoff.count() == 0 ? kFirstBackoff : std::min(state.backoff * 2, kMaxBackoff);
  state.retryAt = now + state.backoff;
}

void WriteLanes::retryAllNow(Clock::time_point now) noexcept {
  for (auto& [name, lane] : lanes_) {
    lane.backoff = std::chrono::milliseconds(0);
    lane.retryAt = now;
  }
}

void WriteLanes::forgetIdle(Clock::time_point now) noexcept {
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    // A lane that is sending must stay, because end needs its entry to lower the count of lanes
    // out.
    if (!it->second.sending && now - it->second.retryAt > kForgetIdle) {
      it = lanes_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace velquor
