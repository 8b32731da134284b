#pragma once
// Connection: one opened and greeted link to a Redis server. Opening it performs the handshake
// (hello with the protocol version and credentials, falling back to RESP2 and a separate auth when
// the server refuses hello; library name and version; database; connection name). After that it
// sends one encoded command at a time, or one batch of a pipeline, and reads the replies within the
// configured limits (for a batch, the read limit runs from the last reply that arrived), each
// within the bound the caller gives for it (see reply_bounds.h): a reply past its bound is a
// protocol failure ("redis: reply refused: ..."), counted in options.refusedReplies, and the
// connection is not to be used again.
// Used by one thread at a time (the pool hands it out exclusively).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "redis/failure.h"
#include "redis/options.h"
#include "redis/pipeline.h"
#include "redis/reply.h"
#include "redis/reply_bounds.h"
#include "redis/resp_reader.h"
#include "redis/socket.h"

namespace redis {

inline constexpr std::string_view kLibraryName = "velquor-redis";
inline constexpr std::string_view kLibraryVersion = "1.0.0";

class Connection {
 public:
  Connection(std::unique_ptr<Socket> socket, const Options& options);

  // Greets the server; a failure leaves the connection unusable.
  base::Result<void, Failure> handshake();

  // Writes an encoded command and reads its reply, within `bound`. An error reply is given as a
  // server failure; the connection stays usable after it.
  base::Result<Reply, Failure> roundTrip(std::string_view encoded, const ReplyBound& bound);

  // Writes the next batch of `pipeline` in one piece and reads until every command of it has its
  // reply. Error replies are results, not failures; any failure leaves the connection unusable.
  base::Result<void, Failure> sendBatch(Pipeline& pipeline);

  // For a link that listens for out-of-band data (invalidations): sends commands and reads
  // replies separately, with top-level push messages handed out by receive() as replies of type
  // push. A receive() that times out keeps a partly received reply for the next call; a deadline
  // in the past takes what has already arrived without waiting, and notices a closed link. Each
  // reply received is bounded by `bound` (by default kAnyReplyBound).
  void keepPushMessages() { reader_.keepPushMessages(true); }
  void setReceiveBound(const ReplyBound& bound) { receiveBound_ = bound; }
  base::Result<void, Failure> send(std::string_view encoded) { return write(encoded); }
  base::Result<Reply, Failure> receive(std::optional<Clock::time_point> deadline);

  int protocol() const { return protocol_; }
  Clock::time_point createdAt() const { return createdAt_; }
  Clock::time_point lastUsed() const { return lastUsed_; }
  void touch() { lastUsed_ = Clock::now(); }
  // Which server this connection reached, as its client counts them: a client that follows a
  // moving primary retires connections of earlier generations (see Pool::retireBefore).
  uint64_t generation() const { return generation_; }
  void setGeneration(uint64_t generation) { generation_ = generation; }

 private:
  base::Result<void, Failure> write(std::string_view encoded);
  base::Result<Reply, Failure> read(const ReplyBound& bound);
  base::Result<Reply, Failure> readWithin(std::optional<Clock::time_point> deadline, const ReplyBound& bound);
  // The reader's protocol failure, a refusal counted once.
  Failure readerFailure();
  // The server's error text with anything that could quote the password taken out.
  std::string maskSecret(std::string text) const;

  std::unique_ptr<Socket> socket_;
  const Options& options_;
  Duration readTimeout_;
  Duration writeTimeout_;
  RespReader reader_;
  ReplyBound receiveBound_;
  bool refusalCounted_ = false;
  int protocol_;
  Clock::time_point createdAt_;
  Clock::time_point lastUsed_;
  uint64_t generation_ = 0;
};

// Replaces every copy of `secret` in `text` by "xxxxx" and drops the argument list that Redis
// quotes after "with args beginning with:", where a password can appear cut short.
std::string maskSecret(std::string text, std::string_view secret);

}  // namespace redis
