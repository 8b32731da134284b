#pragma once
// Failure: why one step of talking to Redis failed, classified so that the retry policy and the
// pool can act on it (close the connection, try again, give up), and so that a command's caller
// can tell a time-out from a link that failed and from a server that refused the command. The
// message is the text a caller logs or answers with (never holding a password). Plain value type.

#include <string>

#include "base/result.h"

namespace redis {

enum class FailureKind {
  dial,         // opening a connection failed (refused, unreachable, TLS refused)
  dialTimeout,  // opening a connection took longer than the dial limit
  poolTimeout,  // no connection became free within the pool wait
  breakerOpen,  // connection attempts keep failing: the last dial error, given at once
  io,           // the connection failed while writing or reading (reset, broken pipe)
  timeout,      // writing a command or reading its reply passed its time limit
  eof,          // the server closed the connection
  protocol,     // the server sent bytes that are not RESP, or a reply of the wrong shape
  server,       // the server answered with an error reply; the connection is sound
  invalid,      // the command was not sent: it is empty
};

struct Failure {
  FailureKind kind;
  std::string message;

  // True when the connection it happened on can no longer be used.
  bool breaksConnection() const { return kind != FailureKind::server; }
  // A time limit passed: opening a connection, waiting for a free one, or the exchange itself.
  bool timedOut() const {
    return kind == FailureKind::dialTimeout || kind == FailureKind::poolTimeout ||
           kind == FailureKind::timeout;
  }
  // The server answered, with an error reply (WRONGTYPE, NOAUTH, READONLY, CLUSTERDOWN...).
  bool refused() const { return kind == FailureKind::server; }
};

// The outcome of a command: its value, or why it failed.
template <class T>
using Result = base::Result<T, Failure>;
// The outcome of a command that gives back no value.
using Status = base::Result<void, Failure>;

}  // namespace redis
