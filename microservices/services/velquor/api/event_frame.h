#pragma once
// The change stream's wire form: Server-Sent Events frames ("event:", "id:" and "data:" lines, then
// the empty line) whose data is one line of text. The change log keeps each change as its frame
// (changeFrame), made once and shared by every watcher; the reset event is written in pieces.
// Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "registry/change_log.h"

namespace velquor {

// The event name of a change kind, as the stream writes it.
std::string_view changeName(ChangeKind kind);

// The frame of one event: eventFrameHead, the data, kEventFrameTail.
std::string eventFrame(std::string_view name, uint64_t id, std::string_view data);

// The lines of a frame before its data ("event:", "id:" and the "data: " prefix), for a frame
// written in pieces.
std::string eventFrameHead(std::string_view name, uint64_t id);
inline constexpr std::string_view kEventFrameTail = "\n\n";

// The frame of one change of the table: its kind's name, its number and the record's JSON.
std::string changeFrame(ChangeKind kind, uint64_t id, std::string_view record);

}  // namespace velquor
