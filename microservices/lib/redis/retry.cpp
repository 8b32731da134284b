/*
 * Sorts failures into retryable and final by kind, reading the message text only for server
 * errors, and computes a randomized exponential pause whose overflow saturates before the cap is
 * applied.
 */
#include "redis/retry.h"

#include <algorithm>
#include <string_view>

namespace redis {

bool isRetryable(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::dial:
    case FailureKind::io:
    case FailureKind::timeout:
    case FailureKind::eof:
      return true;
    case FailureKind::server: {
      std::string_view text = failure.message;
      return text == "ERR max number of clients reached" || text.starts_with("LOADING ") ||
             text.starts_with("READONLY ") || text.starts_with("CLUSTERDOWN ") ||
             text.starts_with("TRYAGAIN ");
    }
    case FailureKind::dialTimeout:
    case FailureKind::poolTimeout:
    case FailureKind::breakerOpen:
    case FailureKind::protocol:
    case FailureKind::invalid:
      return false;
  }
  return false;
}

Duration retryBackoff(int retry, Duration min, Duration max, std::mt19937_64& random) {
  if (min < Duration::zero() || max < Duration::zero()) return Duration::zero();
  int shift = std::clamp(retry, 0, 30);
  // The limit is tested before shifting, so a large `min` saturates instead of overflowing. With
  // min 8 and retry 3 the span is 64, so the pause falls in 8 to 72 ticks before the cap.
  int64_t span = min.count() > (INT64_MAX >> shift) ? INT64_MAX : min.count() << shift;
  int64_t extra = span > 0 ? std::uniform_int_distribution<int64_t>(0, span)(random) : 0;
  int64_t pause = min.count() > INT64_MAX - extra ? INT64_MAX : min.count() + extra;
  return std::min(Duration(pause), max);
}

}  // namespace redis
