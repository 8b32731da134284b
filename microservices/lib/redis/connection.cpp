/*
 * Drives one socket to a Redis server: encoded commands are written whole, and received chunks are
 * fed to reader_ until it yields complete replies. handshake() comes first and settles the
 * protocol version; after it, replies are matched to commands purely by order, so each reply must
 * be read before the next command's. An error reply becomes a failure of kind server, which leaves
 * the stream in step, unlike protocol and socket failures.
 */
#include "redis/connection.h"

#include <fmt/format.h>

#include "redis/command.h"
#include "redis/retry.h"

namespace redis {

std::string maskSecret(std::string text, std::string_view secret) {
  constexpr std::string_view kArgs = "with args beginning with:";
  // Cut before the search below, which finds only whole copies of the secret and would miss a
  // shortened one.
  if (size_t at = text.find(kArgs); at != std::string::npos) {
    text.resize(at + kArgs.size());
    text += " xxxxx";
  }
  // An empty secret would match at every position.
  if (!secret.empty()) {
    // The search resumes behind the 5 characters just written; otherwise a secret such as "x"
    // would match its own mask forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), "xxxxx");
    }
  }
  return text;
}

// `options` is kept by reference and must outlive the connection.
Connection::Connection(std::unique_ptr<Socket> socket, const Options& options)
    : socket_(std::move(socket)),
      options_(options),
      receiveBound_(kAnyReplyBound),
      protocol_(2),
      createdAt_(Clock::now()),
      lastUsed_(createdAt_) {
  EffectiveSettings settings = effectiveSettings(options);
  readTimeout_ = settings.readTimeout;
  writeTimeout_ = settings.writeTimeout;
}

std::string Connection::maskSecret(std::string text) const {
  return redis::maskSecret(std::move(text), options_.hasPassword ? options_.password : "");
}

base::Result<void, Failure> Connection::write(std::string_view encoded) {
  return socket_->writeAll(encoded, writeTimeout_);
}

Failure Connection::readerFailure() {
  // The flag keeps repeated reads after a refusal from adding to the shared counter again.
  if (reader_.refused() && !refusalCounted_) {
    refusalCounted_ = true;
    if (options_.refusedReplies) options_.refusedReplies->fetch_add(1);
  }
  return Failure{FailureKind::protocol, "redis: " + reader_.error()};
}

base::Result<Reply, Failure> Connection::read(const ReplyBound& bound) {
  return readWithin(optionalDeadline(readTimeout_), bound);
}

base::Result<Reply, Failure> Connection::receive(std::optional<Clock::time_point> deadline) {
  return readWithin(deadline, receiveBound_);
}

base::Result<Reply, Failure> Connection::readWithin(std::optional<Clock::time_point> deadline,
                                                    const ReplyBound& bound) {
  reader_.bound(bound);
  std::string chunk;
  for (;;) {
    Reply reply;
    // The reader is asked before the socket, since an earlier chunk may already hold this reply.
    // The deadline covers the whole reply: bytes that trickle in do not extend it.
    switch (reader_.next(reply)) {
      case RespReader::Status::reply:
        if (reply.isError()) return base::Unexpected{Failure{FailureKind::server, std::move(reply.str)}};
        return reply;
      case RespReader::Status::protocolError:
        return base::Unexpected{readerFailure()};
      case RespReader::Status::needMore:
        break;
    }
    chunk.clear();
    if (auto got = socket_->readSome(chunk, deadline); !got) return base::Unexpected{std::move(got).error()};
    reader_.feed(chunk);
  }
}

base::Result<Reply, Failure> Connection::roundTrip(std::string_view encoded, const ReplyBound& bound) {
  if (auto written = write(encoded); !written) return base::Unexpected{std::move(written).error()};
  return read(bound);
}

base::Result<void, Failure> Connection::sendBatch(Pipeline& pipeline) {
  if (auto written = write(pipeline.nextBatch()); !written) return written;
  std::optional<Clock::time_point> deadline = optionalDeadline(readTimeout_);
  std::string chunk;
  for (;;) {
    size_t waiting = pipeline.inFlight();
    if (auto matched = pipeline.receive(reader_); !matched) return base::Unexpected{readerFailure()};
    if (pipeline.inFlight() == 0) return {};
    // Only a completed reply renews the deadline: going from 3 in flight to 2 does, half a reply
    // does not.
    if (pipeline.inFlight() != waiting) deadline = optionalDeadline(readTimeout_);
    chunk.clear();
    if (auto got = socket_->readSome(chunk, deadline); !got) return got;
    reader_.feed(chunk);
  }
}

base::Result<void, Failure> Connection::handshake() {
  int wanted = effectiveSettings(options_).protocol;
  // The auth part of hello needs a username, and "default" is the user that a password alone
  // refers to.
  std::string username = options_.username.empty() ? "default" : options_.username;
  std::string out;
  std::vector<std::string> hello{"hello", std::to_string(wanted)};
  if (options_.hasPassword) hello.insert(hello.end(), {"auth", username, options_.password});
  appendCommand(out, hello);
  // A failure with anything that could quote the password taken out of its text.
  auto masked = [this](const Failure& failure) {
    return base::Unexpected{Failure{failure.kind, maskSecret(failure.message)}};
  };
  if (auto greeted = roundTrip(out, kHelloBound); !greeted) {
    const Failure& failure = greeted.error();
    // Falling back helps only when the server refused hello itself. A refusal over credentials
    // that is not retryable also goes on to auth, whose own error is then reported.
    if (failure.kind != FailureKind::server || isRetryable(failure)) return masked(failure);
    // The server does not know hello (or this version of it): carry on in RESP2.
    if (options_.hasPassword) {
      out.clear();
      // The form without a username is the one that servers older than ACLs understand.
      if (options_.username.empty()) {
        appendCommand(out, {"auth", options_.password});
      } else {
        appendCommand(out, {"auth", options_.username, options_.password});
      }
      if (auto authenticated = roundTrip(out, kStatusBound); !authenticated) {
        return masked(authenticated.error());
      }
    }
    protocol_ = 2;
  } else {
    protocol_ = wanted;
  }

  // The rest goes out in one write; the library replies are not looked at.
  out.clear();
  appendCommand(out, {"client", "setinfo", "lib-name", kLibraryName});
  appendCommand(out, {"client", "setinfo", "lib-ver", kLibraryVersion});
  int checked = 0;
  std::string database = std::to_string(options_.database);
  // A new connection starts in database 0, so no select is needed for it.
  if (options_.database > 0) {
    appendCommand(out, {"select", database});
    ++checked;
  }
  if (!options_.clientName.empty()) {
    appendCommand(out, {"client", "setname", options_.clientName});
    ++checked;
  }
  if (auto written = write(out); !written) return written;
  std::optional<Failure> first;
  // With a database and a client name there are 4 replies: 0 and 1 are the library's, 2 is select,
  // 3 is setname. All are read even after an error, or a leftover one would be taken for the
  // answer to the next command.
  for (int i = 0; i < 2 + checked; ++i) {
    auto reply = read(kStatusBound);
    if (reply) continue;
    const Failure& failure = reply.error();
    if (failure.kind != FailureKind::server) return base::Unexpected{failure};
    if (i >= 2 && !first) first = Failure{failure.kind, maskSecret(failure.message)};
  }
  if (first) return base::Unexpected{std::move(*first)};
  return {};
}

}  // namespace redis
