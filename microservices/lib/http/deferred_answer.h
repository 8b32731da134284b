#pragma once
// DeferredAnswer: lets a handler finish its answer later, from any thread, without holding its
// connection's event loop. The handler calls Response::defer(), hands the returned handle to
// whatever will produce the answer and returns; what it put in the response is then ignored. The
// connection waits, holding no thread, and resumes on its loop with the response given to
// finish(). Requests pipelined behind it wait their turn, so answers stay in order. A connection
// waiting for a deferred answer is inside a request: it is never evicted as idle and the graceful
// shutdown waits for it (the server's final cut ends the wait). A handle whose copies are all gone
// unfinished answers "500 Internal Server Error". Handles are copyable and shared; finish() may be
// called from any thread, and only the first call counts.

#include <functional>
#include <memory>
#include <mutex>

namespace http {

struct Response;

// What a handle and its connection share. The connection's side: wakeWith() and take() on its
// loop; the handle's side: finish() from any thread.
class DeferredState {
 public:
  DeferredState();
  ~DeferredState();

  // Keeps the answer (the first one given) and calls the registered wake.
  void finish(Response answer);
  // Registers `wake`, called once from the thread that finishes; false, without registering, when
  // the answer is in already.
  bool wakeWith(std::function<void()> wake);
  // The answer, once finished; nullptr before. Drops the registered wake.
  std::unique_ptr<Response> take();

 private:
  std::mutex mutex_;
  bool finished_ = false;
  std::unique_ptr<Response> answer_;
  std::function<void()> wake_;
};

class DeferredAnswer {
 public:
  explicit DeferredAnswer(std::shared_ptr<DeferredState> state);

  // Sends `answer` (framed by the server as any other) as the answer of the deferred request.
  void finish(Response answer) const;

 private:
  // Answers 500 when the last handle goes unfinished.
  struct Owner {
    std::shared_ptr<DeferredState> state;
    ~Owner();
  };
  std::shared_ptr<Owner> owner_;
};

}  // namespace http
