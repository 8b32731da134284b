#pragma once
// The change stream's wire form: Server-Sent Events frames ("event:", "id:" and "data:" lines, then
// the empty line) whose data is one line of text. Frames are written in pieces: the lines before
// the data, the data, the tail. The change log keeps each change as its frame (changeFrame): a head
// made once, the record's JSON shared with the table and the tail shared by all frames, shared in
// turn by every watcher; the reset event is written in pieces too. Pure functions, safe from any
// thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "registry/change_log.h"

namespace velquor {

// The event name of a change kind, as the stream writes it.
std::string_view changeName(ChangeKind kind);

// The lines of a frame before its data ("event:", "id:" and the "data: " prefix), for a frame
// written in pieces.
std::string eventFrameHead(std::string_view name, uint64_t id);
// The end of a frame, after its data; one shared string for every frame.
const Encoding& eventFrameTail();

// The frame of one change of the table: its kind's name and its number, then the record's JSON
// (`record` itself, not a copy), then the tail.
ChangeFrame changeFrame(ChangeKind kind, uint64_t id, const Encoding& record);

}  // namespace velquor
