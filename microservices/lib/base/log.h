#pragma once
// The process log: one line per event on the standard error stream, written whole in a single
// write so that lines of different threads never interleave. A line is the local date and time
// ("2025/05/26 09:40:42"), a space, the message and a line feed (added only when missing).
// Thread-safe: any thread may log at any time.

#include <string_view>

namespace base {

// Writes one log line to file descriptor 2.
void logLine(std::string_view message);

// Writes one log line, then ends the process at once with status 1 without any clean-up.
[[noreturn]] void fatal(std::string_view message);

}  // namespace base
