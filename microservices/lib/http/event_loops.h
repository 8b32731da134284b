#pragma once
// EventLoops: the fixed set of Asio loops that serve the server's connections, each run by one
// thread of its own. A loop's thread starts when the loop is handed its first connection, so a
// server that never serves starts none. Connections are handed out round robin. Each loop keeps
// the spare request workspaces of its connections. A new connection goes to the loop with the
// fewest connections among those not inside a handler at that moment (a handler that waits holds
// its whole loop), ties taken in turn. next() and start() are called by the accepting thread only;
// stop() by the server's owner once no connection remains.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "http/server_options.h"
#include "http/workspace.h"

namespace http {

struct EventLoop {
  boost::asio::io_context io{1};  // run by one thread
  // Kept by the connections on it, read by the accepting thread.
  std::atomic<size_t> connections{0};
  std::atomic<bool> inHandler{false};
  // Used on the loop's own thread only.
  WorkspacePool workspaces;
};

class EventLoops {
 public:
  // `count` 0 gives one loop per logical processor.
  EventLoops(size_t count, ThreadStarter startThread);
  // Stops the loops (as stop() does).
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  // The loop for the next connection.
  EventLoop& next();
  // Starts the thread of `loop` unless it runs already; the reason when it cannot start.
  base::Status start(EventLoop& loop);
  // Lets every loop end once its work is done and waits until their threads have left them.
  void stop();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  struct Slot {
    EventLoop loop;
    WorkGuard keepRunning{loop.io.get_executor()};
    bool started = false;
  };

  ThreadStarter startThread_;
  std::vector<std::unique_ptr<Slot>> slots_;
  size_t nextSlot_ = 0;
  std::mutex mutex_;
  std::condition_variable left_;
  size_t running_ = 0;  // threads still inside a loop
};

}  // namespace http
