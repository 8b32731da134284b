#pragma once
// Failure: why one step of talking to Redis failed, classified so that the retry policy and the pool
// can act on it (close the connection, try again, give up). Plain value type.

#include <string>

namespace redis {

enum class FailureKind {
  dial,         // opening a connection failed (refused, unreachable, TLS refused)
  dialTimeout,  // opening a connection took longer than the dial limit
  poolTimeout,  // no connection became free within the pool wait
  breakerOpen,  // connection attempts keep failing: the last dial error, given at once
  io,           // the connection failed while writing or reading (reset, broken pipe)
  timeout,      // writing a command or reading its reply passed its time limit
  eof,          // the server closed the connection
  protocol,     // the server sent bytes that are not RESP
  server,       // the server answered with an error reply; the connection is sound
};

struct Failure {
  FailureKind kind;
  std::string message;

  // True when the connection it happened on can no longer be used.
  bool breaksConnection() const { return kind != FailureKind::server; }
};

}  // namespace redis
