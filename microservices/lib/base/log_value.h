#pragma once
// Outside text (peer ids, addresses) made safe to put in a log line: one event stays one line and
// nothing reaches the operator's terminal as a control sequence. Control characters (C0, DEL and
// C1) are written as escapes (`\n`, `\t`, `\r`, `\u001b`), each byte that is not valid UTF-8 as
// `\xNN`, and a backslash as `\\` so that an escape in the log always means an escape. Values over
// 256 bytes keep their first 256 and end in a marker with the full length ("...[1048576 bytes]").
// Longer outside texts, such as an error that a server sent or that quotes several servers'
// answers, get the same escapes with a limit of 4096 bytes. Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace base {

inline constexpr size_t kLogValueLimit = 256;
inline constexpr size_t kLogTextLimit = 4096;

std::string logValue(std::string_view text, size_t limit = kLogValueLimit);

}  // namespace base
