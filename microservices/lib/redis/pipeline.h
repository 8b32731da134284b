#pragma once
// Pipeline: the bookkeeping of one run of pipelined commands, apart from any socket. It cuts the
// commands into batches bounded in count and bytes (each sent in one write), matches the replies
// that arrive to the commands in flight in order, and after a connection fault hands out again
// every command still without a reply, from the oldest, in the original order. An error reply is
// that command's result; an empty command gets an error without being sent (a server answers
// nothing to it). Each reply is read within its command's bound (see reply_bounds.h).
// Not thread-safe: owned by the one call that runs it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/reply.h"
#include "redis/resp_reader.h"

namespace redis {

struct BatchLimits {
  size_t maxCommands = 512;          // commands in one batch
  size_t maxBytes = size_t{1} << 20;  // a batch this large takes no further command
};

class Pipeline {
 public:
  // `maxValueBytes` bounds the value of a GET (see Options::maxValueBytes).
  explicit Pipeline(const std::vector<std::vector<std::string>>& commands, BatchLimits limits = {},
                    int64_t maxValueBytes = Options{}.maxValueBytes);

  // Every command has its result.
  bool finished() const { return answered_ == sendable_.size(); }
  // Commands sent in the current batch and still waiting for their reply.
  size_t inFlight() const { return sent_ - answered_; }

  // Encodes the commands after those in flight, up to the limits, and counts them as in flight.
  // Called when nothing is in flight and the pipeline is not finished. The view lives until the
  // next call.
  std::string_view nextBatch();

  // Matches the whole replies that `reader` holds to the commands in flight, oldest first, each
  // read within its command's bound; bytes beyond the last of them stay in the reader. A protocol
  // fault (a refused reply included) is the failure returned.
  base::Result<void, Failure> receive(RespReader& reader);

  // The connection failed: every command in flight without a reply (or, with none in flight, the
  // next to send) has one more failed attempt, and all commands without a reply are to be sent
  // again from the oldest. Returns the failed attempts of the oldest, which has the most.
  int64_t fault();

  // Some command was answered READONLY: the connection reached a replica.
  bool sawReadOnly() const { return sawReadOnly_; }

  // The results in command order; a command without a reply gets `unanswered` as its failure.
  std::vector<Result<Reply>> finish(const Failure& unanswered);

 private:
  const std::vector<std::vector<std::string>>& commands_;
  BatchLimits limits_;
  int64_t maxValueBytes_;
  std::vector<size_t> sendable_;  // indexes of the non-empty commands, in order
  std::vector<int64_t> failures_;  // failed attempts, by position in sendable_
  std::vector<std::optional<Result<Reply>>> results_;
  size_t answered_ = 0;  // positions in sendable_ below this have their reply
  size_t sent_ = 0;      // positions below this were sent on the current connection
  std::string batch_;
  bool sawReadOnly_ = false;
};

}  // namespace redis
