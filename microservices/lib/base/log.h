#pragma once
// The process log: one line per event on the standard error stream, written whole in a single
// write so that lines of different threads never interleave. A line is the local date and time
// ("2025/05/26 09:40:42"), a space, the message and a line feed (added only when missing).
// Thread-safe: any thread may log at any time.

#include <string>
#include <string_view>

namespace base {

// Writes one log line to file descriptor 2 (or adds it to the thread's GatheredLog).
void logLine(std::string_view message);

// Writes one log line, then ends the process at once with status 1 without any clean-up.
[[noreturn]] void fatal(std::string_view message);

// Gathers the lines this thread logs while it lives and writes them with one write when it ends
// (or sooner, once they hold 64 KiB), so that a thread logging a line for every item of a batch
// makes one system call for the batch and not one per line. Lines keep their order and their own
// time stamps; lines of other threads are written as usual. Meant for short scopes that do no
// waiting: a line shows only when the scope ends. A scope opened inside another adds to the outer.
class GatheredLog {
 public:
  GatheredLog();
  ~GatheredLog();
  GatheredLog(const GatheredLog&) = delete;
  GatheredLog& operator=(const GatheredLog&) = delete;

 private:
  bool outermost_;
  std::string lines_;
};

}  // namespace base
