#pragma once
// Streamed answers: a handler that sets Response::stream gets the connection after the status line
// and header block have gone out. The body then has no length: the server sends the header block
// with "Connection: close" and without Content-Length, runs the stream function on a thread of its
// own (the connection's loop goes on serving others), and closes the connection when the function
// returns. A streaming
// connection counts against the server's connection bound like any other, is never evicted as idle,
// and is cut at shutdown at once (it has no natural end for the shutdown to wait for).

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

namespace http {

// The connection of a streamed answer, as the stream function sees it. Used by one thread, the
// stream's, except for the wake registered with onEnd, which the server calls from another.
class StreamSink {
 public:
  virtual ~StreamSink() = default;

  // Writes all of `bytes`, without a time limit while the peer keeps reading. Returns false when
  // the connection is over: the peer went away, the server cut the connection (shutdown), or
  // `giveUp` returned true during a wait for the peer to read (asked about four times a second).
  virtual bool write(std::string_view bytes, const std::function<bool()>& giveUp = {}) = 0;

  // Writes `pieces` one after another as one run of bytes, as write() does, gathering as many as
  // the socket takes into each send: pieces shared with others are written in place, never copied.
  virtual bool write(std::span<const std::string_view> pieces,
                     const std::function<bool()>& giveUp = {}) = 0;

  // When the peer last took bytes (a send that moved something), or when the stream started.
  virtual std::chrono::steady_clock::time_point lastTaken() const = 0;

  // Whether the connection is still worth writing to: the server has not cut it and the peer has
  // not closed its side.
  virtual bool open() = 0;

  // Registers `wake`, called once from another thread when the server cuts the connection, so that
  // a stream function waiting for something to send ends promptly. It may be called after the
  // stream function returned, so it must own (or share) whatever it touches.
  virtual void onEnd(std::function<void()> wake) = 0;
};

using StreamFunction = std::function<void(StreamSink&)>;

}  // namespace http
