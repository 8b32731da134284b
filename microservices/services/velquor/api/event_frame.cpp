/*
 * Builds the pieces of an event stream frame: a head made per event, the caller's record and one
 * shared tail.
 */
#include "api/event_frame.h"

#include <charconv>

namespace velquor {

std::string_view changeName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::added:
      return "added";
    case ChangeKind::updated:
      return "updated";
    case ChangeKind::disconnected:
      return "disconnected";
    case ChangeKind::removed:
      return "removed";
  }
  // Reached only by a value outside the enumerators.
  return "updated";
}

std::string eventFrameHead(std::string_view name, uint64_t id) {
  // The largest uint64_t has 20 digits, so the conversion always fits.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  std::string head;
  // The fixed text takes 19 bytes and the number at most 20, so 40 covers both.
  head.reserve(name.size() + 40);
  head.append("event: ").append(name).append("\nid: ").append(digits, end).append("\ndata: ");
  return head;
}

const Encoding& eventFrameTail() {
  static const Encoding tail = std::make_shared<const std::string>("\n\n");
  return tail;
}

ChangeFrame changeFrame(ChangeKind kind, uint64_t id, const Encoding& record) {
  return ChangeFrame{std::make_shared<const std::string>(eventFrameHead(changeName(kind), id)),
                     record, eventFrameTail()};
}

}  // namespace velquor
