#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace base {
namespace {

// Gathered lines are written once they hold this many bytes, without waiting for the scope's end.
constexpr size_t kGatheredFlushBytes = 64 * 1024;

// The lines of the thread's outermost GatheredLog; null while it has none.
thread_local std::string* gathered = nullptr;

// Writes all of `text` to file descriptor 2; the loop only matters if the kernel takes part of it.
void writeAll(std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(2, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Appends the stamp of the current second ("2025/05/26 09:40:42 "), formatted once per second and
// thread.
void appendStamp(std::string& line) {
  thread_local std::time_t stampedSecond = -1;
  thread_local char stamp[32];
  thread_local size_t stampLength = 0;
  const std::time_t now = std::time(nullptr);
  if (now != stampedSecond) {
    std::tm local{};
    localtime_r(&now, &local);
    const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec);
    stampLength = length > 0 ? static_cast<size_t>(length) : 0;
    stampedSecond = now;
  }
  line.append(stamp, stampLength);
}

void appendLine(std::string& out, std::string_view message) {
  appendStamp(out);
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
}

}  // namespace

void logLine(std::string_view message) {
  if (gathered != nullptr) {
    try {
      appendLine(*gathered, message);
      if (gathered->size() >= kGatheredFlushBytes) {
        writeAll(*gathered);
        gathered->clear();
      }
      return;
    } catch (...) {
      // Out of memory for the gathered lines: they go out now, and this line on its own.
      writeAll(*gathered);
      gathered->clear();
    }
  }
  std::string line;
  line.reserve(32 + message.size());
  appendLine(line, message);
  writeAll(line);
}

void fatal(std::string_view message) {
  if (gathered != nullptr) writeAll(*gathered);  // what was gathered comes before the last line
  gathered = nullptr;
  logLine(message);
  std::_Exit(1);
}

GatheredLog::GatheredLog() : outermost_(gathered == nullptr) {
  if (outermost_) gathered = &lines_;
}

GatheredLog::~GatheredLog() {
  if (!outermost_) return;
  gathered = nullptr;
  writeAll(lines_);
}

}  // namespace base
