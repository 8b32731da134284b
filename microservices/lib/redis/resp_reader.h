#pragma once
// RespReader: turns the bytes received from a Redis server into replies, RESP2 and RESP3, apart from
// any socket. Feed bytes as they arrive and ask for the next reply: a reply, "need more bytes", or a
// protocol error that stays until the reader is dropped. Aggregates are built on an explicit stack,
// so hostile nesting cannot exhaust the call stack; depth, element counts and string lengths are
// bounded. Attributes are read and dropped; out-of-band push messages at the top level are dropped
// unless keepPushMessages() asks for them (a link that listens for invalidations).
// Not thread-safe: one reader per connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redis/reply.h"

namespace redis {

struct ReaderLimits {
  size_t maxDepth = 32;                   // nested aggregates
  int64_t maxElements = int64_t{1} << 32;  // elements of one aggregate (a map counts keys and values)
  int64_t maxBulk = int64_t{512} << 20;   // bytes of one string, and of one line
};

class RespReader {
 public:
  enum class Status { reply, needMore, protocolError };

  explicit RespReader(ReaderLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes);

  // Fills `out` when a whole reply has been received.
  Status next(Reply& out);

  // Top-level push messages are given by next() as replies of type push instead of being dropped.
  void keepPushMessages(bool keep) { keepPushes_ = keep; }

  // The description of the protocol error, once next() has reported one.
  const std::string& error() const { return error_; }

  // Bytes fed but not yet consumed by a whole element.
  size_t buffered() const { return buffer_.size() - pos_; }
  // True while part of a reply has been received.
  bool midReply() const { return buffered() != 0 || !stack_.empty(); }

 private:
  enum class Step { value, frameOpened, needMore, fault };

  struct Frame {
    Reply reply;
    int64_t remaining = 0;
    bool attribute = false;
  };

  Step parseElement(Reply& value);
  Status fail(std::string message);

  ReaderLimits limits_;
  std::string buffer_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
  bool keepPushes_ = false;
};

}  // namespace redis
