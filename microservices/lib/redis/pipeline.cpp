/*
 * Tracks pipelined commands by two positions among the sendable ones; those from answered_ up to
 * sent_ are in flight. nextBatch() advances sent_, receive() advances answered_ towards it, and
 * fault() drops sent_ back to the oldest unanswered command. finish() comes last, once, as it
 * moves the results out.
 */
#include "redis/pipeline.h"

#include <algorithm>

#include "redis/command.h"
#include "redis/reply_bounds.h"

namespace redis {

Pipeline::Pipeline(const std::vector<std::vector<std::string>>& commands, BatchLimits limits,
                   int64_t maxValueBytes)
    : commands_(commands), limits_(limits), maxValueBytes_(maxValueBytes), results_(commands.size()) {
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].empty()) {
      results_[i] = base::Unexpected{Failure{FailureKind::invalid, "redis: empty command"}};
    } else {
      sendable_.push_back(i);
    }
  }
  failures_.assign(sendable_.size(), 0);
}

std::string_view Pipeline::nextBatch() {
  batch_.clear();
  size_t count = 0;
  // Size is checked before adding, so the last command may pass the limit: at 28 bytes each and a
  // limit of 100, the fourth joins at 84 and makes 112. The first is taken at any size, or a large
  // one could never go.
  while (sent_ < sendable_.size() && count < limits_.maxCommands &&
         (count == 0 || batch_.size() < limits_.maxBytes)) {
    appendCommand(batch_, commands_[sendable_[sent_]]);
    ++sent_;
    ++count;
  }
  return batch_;
}

base::Result<void, Failure> Pipeline::receive(RespReader& reader) {
  while (answered_ < sent_) {
    Reply reply;
    reader.bound(replyBoundFor(commands_[sendable_[answered_]], maxValueBytes_));
    switch (reader.next(reply)) {
      case RespReader::Status::needMore:
        return {};
      case RespReader::Status::protocolError:
        return base::Unexpected{Failure{FailureKind::protocol, "redis: " + reader.error()}};
      case RespReader::Status::reply:
        break;
    }
    // An error reply counts as answered too, so fault() never has its command sent again.
    auto& result = results_[sendable_[answered_++]];
    if (reply.isError()) {
      if (reply.str.starts_with("READONLY ")) sawReadOnly_ = true;
      result = base::Unexpected{Failure{FailureKind::server, std::move(reply.str)}};
    } else {
      result = std::move(reply);
    }
  }
  return {};
}

int64_t Pipeline::fault() {
  // With 4 sent and 2 answered, positions 2 and 3 gain a failure; with none in flight, answered_ +
  // 1 charges just the next one.
  size_t end = std::min(std::max(sent_, answered_ + 1), sendable_.size());
  for (size_t i = answered_; i < end; ++i) ++failures_[i];
  sent_ = answered_;
  return answered_ < sendable_.size() ? failures_[answered_] : 0;
}

std::vector<Result<Reply>> Pipeline::finish(const Failure& unanswered) {
  std::vector<Result<Reply>> out;
  out.reserve(results_.size());
  for (auto& result : results_) {
    if (result) {
      out.push_back(std::move(*result));
    } else {
      out.emplace_back(base::Unexpected{unanswered});
    }
  }
  return out;
}

}  // namespace redis
