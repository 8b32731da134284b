#pragma once
// RespReader: turns the bytes received from a Redis server into replies, RESP2 and RESP3, apart from
// any socket. Feed bytes as they arrive and ask for the next reply: a reply, "need more bytes", or a
// protocol error that stays until the reader is dropped. Aggregates are built on an explicit stack,
// so hostile nesting cannot exhaust the call stack; depth, element counts and string lengths are
// bounded, and so is each whole reply (see ReplyBound), which the caller chooses per command.
// Attributes are read and dropped; out-of-band push messages at the top level are dropped unless
// keepPushMessages() asks for them (a link that listens for invalidations).
// Not thread-safe: one reader per connection.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "redis/reply.h"

namespace redis {

// How large one whole reply may be, counted as the reply arrives: its values (the reply itself and
// every value nested in it) and its size, which is the bytes it takes on the wire plus the fixed
// size of a Reply for each value. An aggregate's elements are counted, values and fixed sizes, as
// soon as its header announces them, so a header that announces more than the bound allows is
// refused before anything is built; the memory a reply holds never exceeds its size so counted.
struct ReplyBound {
  std::string_view what = "a reply";      // names the reply in the failure: "a SCAN page"
  int64_t maxValues = int64_t{1} << 20;
  int64_t maxBytes = int64_t{512} << 20;
};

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

  // The bound of the reply being read (what it has used so far counts) and of those after it,
  // until set again.
  void bound(const ReplyBound& bound) { bound_ = bound; }

  // The description of the protocol error, once next() has reported one.
  const std::string& error() const { return error_; }
  // Whether that error is a reply refused for passing its bound.
  bool refused() const { return refused_; }
  // What the reply being read has used of its bound so far: values and bytes.
  int64_t usedValues() const { return usedValues_; }
  int64_t usedBytes() const { return usedBytes_; }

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
  // Counts `values` and `bytes` against the bound; when they do not fit, fails the reader instead.
  bool charge(int64_t values, int64_t bytes);
  // Fails the reader with a refusal naming the part of the bound that was passed.
  void refuse(bool values);

  ReaderLimits limits_;
  ReplyBound bound_;
  int64_t usedValues_ = 0;
  int64_t usedBytes_ = 0;
  bool refused_ = false;
  std::string buffer_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
  bool keepPushes_ = false;
};

}  // namespace redis
