#pragma once
// Streamed answers: a handler that sets Response::stream gets a sink for the body once the status
// line and header block have gone out. The body then has no length: the server sends the header
// block with "Connection: close" and without Content-Length, and closes the connection when the
// stream ends. No thread is held per stream: the stream's step runs on the connection's event
// loop, first once the header block is out and then at each wake-up (StreamSink::wake, wakeAt, and
// whenever everything queued has gone out); it queues shared bytes on the sink, which the
// connection writes, gathered, whenever the socket takes them. The step (with whatever it
// captures) is destroyed on the loop when the stream ends: it finished or closed it, the peer went
// away, or the server cut the connection. A streaming connection counts against the server's
// connection bound like any other, is never evicted as idle, and is cut at shutdown at once (it
// has no natural end for the shutdown to wait for).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace http {

// Bytes shared by reference with whoever else sends them (one frame written to many streams).
using SharedText = std::shared_ptr<const std::string>;

// Consecutive pieces of bytes kept alive by `keeper` (frames of a log written to many streams),
// queued as one reference: the pieces, and the bytes they view, stay as they are while it is held.
struct SharedPieces {
  std::shared_ptr<const void> keeper;
  std::span<const std::string_view> pieces;
  uint64_t bytes = 0;  // the pieces' total
};

// The body of a streamed answer, between the stream's producers and the connection that writes
// it. Thread-safe: any thread may queue bytes and wake the step; the connection's loop takes them.
class StreamSink : public std::enable_shared_from_this<StreamSink> {
 public:
  using Clock = std::chrono::steady_clock;

  // `poke` makes the connection's loop look at the sink again; called from any thread, while the
  // stream is open only, and never blocks.
  explicit StreamSink(std::function<void()> poke);

  // Queues `pieces` after what is queued, in order, as shared references (never copied). False,
  // queuing nothing, once the stream is over.
  bool send(std::span<const SharedText> pieces);
  bool send(SharedText piece) { return send(std::span<const SharedText>(&piece, 1)); }
  bool send(SharedPieces run);

  // The bytes queued and not yet taken by the peer.
  uint64_t unsent() const;
  // When the peer last took bytes, or when the stream started.
  Clock::time_point lastTaken() const;
  // Whether the stream is still open: not finished, closed, cut, or left by the peer.
  bool open() const;

  // Runs the step on the loop soon (several wakes before it runs make one run).
  void wake();
  // Runs the step on the loop at `when` at the latest (the earliest time asked counts).
  void wakeAt(Clock::time_point when);

  // Ends the stream once what is queued has gone out.
  void finish();
  // Ends the stream now; what is queued is dropped.
  void close();

  // The connection's side, on its loop.
  struct Batch {
    static constexpr size_t kMaxPieces = 1024;  // as many as one gathered write takes
    std::array<std::string_view, kMaxPieces> pieces;
    size_t count = 0;
  };
  // Fills `batch` with the first queued bytes (views into the queued pieces, valid until taken()).
  void peek(Batch& batch) const;
  // The peer took `bytes` of the queued ones (the step is due once all of them went out).
  void taken(uint64_t bytes);
  // Whether the step is due (woken, or its time came), clearing the request; and when it is next
  // due otherwise.
  bool takeDue(Clock::time_point now);
  Clock::time_point dueAt() const;
  // Whether the stream is to end now: closed, or finished with nothing left to write.
  bool over() const;
  // Marks the stream over (the connection is ending), dropping what is queued.
  void end();

 private:
  // Makes the loop look again, unless it was poked already and has not looked yet.
  void pokeLocked();

  // What is queued: one shared text, or a run of pieces.
  struct Queued {
    std::shared_ptr<const void> keeper;
    std::span<const std::string_view> pieces;  // a run's, or `text` alone
    std::string_view text;
  };

  const std::function<void()> poke_;
  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  size_t piece_ = 0;   // pieces of the queue's first entry already taken
  size_t offset_ = 0;  // bytes of its next piece already taken
  uint64_t unsent_ = 0;
  Clock::time_point lastTaken_ = Clock::now();
  Clock::time_point dueAt_ = Clock::time_point::max();
  bool stepDue_ = true;  // the first step runs once the header block is out
  bool poked_ = false;  // the loop was poked and has not looked yet
  bool finished_ = false;
  bool closed_ = false;
  bool ended_ = false;
};

// The step of a streamed answer, run on the connection's loop (see above).
using StreamFunction = std::function<void(StreamSink&)>;

// The streams of one event loop yield to its requests and take turns at their work (a step and the
// writes that follow it). A stream ready to work waits while the loop is busy with requests (one
// was dispatched within the last kQuiet), for kMaxYield at most: so a burst of POSTs is answered
// first and the changes it made go out in larger batches just after it, and under steady requests
// no stream waits longer than that. Then one stream works at a time, and the next only once the
// loop has looked at its sockets again, so that requests that became ready meanwhile are served
// before more stream work. Used on the loop's thread only.
class StreamTurns {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kQuiet = std::chrono::milliseconds(1);
  static constexpr auto kMaxYield = std::chrono::milliseconds(200);

  // The turns of the calling thread's loop.
  static StreamTurns& ofThisThread();

  // The loop dispatched a request.
  void requestSeen() { lastRequest_ = Clock::now(); }
  // When a stream ready to work since `readySince` may take its turn.
  Clock::time_point workAt(Clock::time_point readySince) const {
    return std::min(lastRequest_ + kQuiet, readySince + kMaxYield);
  }

  // Takes the turn when it is free (true). Otherwise (false) `handOver` is queued and called when
  // the turn passes to the caller, from release(): it is to resume the caller later, through its
  // loop, and the caller then holds the turn (or releases it, when it no longer wants it).
  bool take(std::function<void()> handOver);
  // Ends the current turn: passes it to the first waiter, or frees it.
  void release();

 private:
  Clock::time_point lastRequest_;
  bool taken_ = false;
  std::deque<std::function<void()>> waiting_;
};

// Holds a turn taken (or handed over) for its scope.
class StreamTurn {
 public:
  explicit StreamTurn(StreamTurns& turns) : turns_(turns) {}
  ~StreamTurn() { turns_.release(); }
  StreamTurn(const StreamTurn&) = delete;
  StreamTurn& operator=(const StreamTurn&) = delete;

 private:
  StreamTurns& turns_;
};

}  // namespace http
