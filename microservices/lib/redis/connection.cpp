#include "redis/connection.h"

#include <fmt/format.h>

#include "redis/command.h"
#include "redis/retry.h"

namespace redis {

std::string maskSecret(std::string text, std::string_view secret) {
  constexpr std::string_view kArgs = "with args beginning with:";
  if (size_t at = text.find(kArgs); at != std::string::npos) {
    text.resize(at + kArgs.size());
    text += " xxxxx";
  }
  if (!secret.empty()) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), "xxxxx");
    }
  }
  return text;
}

Connection::Connection(std::unique_ptr<Socket> socket, const Options& options)
    : socket_(std::move(socket)),
      options_(options),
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

std::optional<Failure> Connection::write(std::string_view encoded) {
  return socket_->writeAll(encoded, writeTimeout_);
}

std::optional<Failure> Connection::read(Reply& out) {
  std::optional<Clock::time_point> deadline = optionalDeadline(readTimeout_);
  return receive(out, deadline);
}

std::optional<Failure> Connection::receive(Reply& out, std::optional<Clock::time_point> deadline) {
  std::string chunk;
  for (;;) {
    switch (reader_.next(out)) {
      case RespReader::Status::reply:
        if (out.isError()) return Failure{FailureKind::server, out.str};
        return std::nullopt;
      case RespReader::Status::protocolError:
        return Failure{FailureKind::protocol, "redis: " + reader_.error()};
      case RespReader::Status::needMore:
        break;
    }
    chunk.clear();
    if (auto failure = socket_->readSome(chunk, deadline)) return failure;
    reader_.feed(chunk);
  }
}

std::optional<Failure> Connection::roundTrip(std::string_view encoded, Reply& out) {
  if (auto failure = write(encoded)) return failure;
  return read(out);
}

std::optional<Failure> Connection::sendBatch(Pipeline& pipeline) {
  if (auto failure = write(pipeline.nextBatch())) return failure;
  std::optional<Clock::time_point> deadline = optionalDeadline(readTimeout_);
  std::string chunk;
  for (;;) {
    size_t waiting = pipeline.inFlight();
    if (auto failure = pipeline.receive(reader_)) return failure;
    if (pipeline.inFlight() == 0) return std::nullopt;
    if (pipeline.inFlight() != waiting) deadline = optionalDeadline(readTimeout_);
    chunk.clear();
    if (auto failure = socket_->readSome(chunk, deadline)) return failure;
    reader_.feed(chunk);
  }
}

std::optional<Failure> Connection::handshake() {
  int wanted = effectiveSettings(options_).protocol;
  std::string username = options_.username.empty() ? "default" : options_.username;
  std::string out;
  std::vector<std::string> hello{"hello", std::to_string(wanted)};
  if (options_.hasPassword) hello.insert(hello.end(), {"auth", username, options_.password});
  appendCommand(out, hello);
  Reply reply;
  if (auto failure = roundTrip(out, reply)) {
    if (failure->kind != FailureKind::server || isRetryable(*failure)) {
      failure->message = maskSecret(failure->message);
      return failure;
    }
    // The server does not know hello (or this version of it): carry on in RESP2.
    if (options_.hasPassword) {
      out.clear();
      if (options_.username.empty()) {
        appendCommand(out, {"auth", options_.password});
      } else {
        appendCommand(out, {"auth", options_.username, options_.password});
      }
      if (auto authFailure = roundTrip(out, reply)) {
        authFailure->message = maskSecret(authFailure->message);
        return authFailure;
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
  if (options_.database > 0) {
    appendCommand(out, {"select", database});
    ++checked;
  }
  if (!options_.clientName.empty()) {
    appendCommand(out, {"client", "setname", options_.clientName});
    ++checked;
  }
  if (auto failure = write(out)) return failure;
  std::optional<Failure> first;
  for (int i = 0; i < 2 + checked; ++i) {
    auto failure = read(reply);
    if (!failure) continue;
    if (failure->kind != FailureKind::server) return failure;
    if (i >= 2 && !first) first = Failure{failure->kind, maskSecret(failure->message)};
  }
  return first;
}

}  // namespace redis
