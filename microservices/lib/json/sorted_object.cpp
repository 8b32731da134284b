/*
 * Collects named values and writes them as one JSON object with its names in byte order, whatever
 * order they were set in. The typed setters all pass through set(), which keeps names unique;
 * sorting waits until write(). Values are held in a variant, and write() picks the matching Writer
 * call for each.
 */
#include "json/sorted_object.h"

#include <algorithm>

namespace json {

SortedObject& SortedObject::set(std::string_view name, Value value) {
  // A linear search, so each call costs time in proportion to the members present. Setting a name
  // again replaces its value, and the last one wins.
  for (auto& member : members_) {
    if (member.first == name) {
      member.second = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(std::string(name), std::move(value));
  return *this;
}

SortedObject& SortedObject::string(std::string_view name, std::string_view value) {
  // Copies the text, so the caller's buffer need not outlive this call.
  return set(name, std::string(value));
}
SortedObject& SortedObject::integer(std::string_view name, int64_t value) { return set(name, value); }
SortedObject& SortedObject::number(std::string_view name, double value) { return set(name, value); }
SortedObject& SortedObject::boolean(std::string_view name, bool value) { return set(name, value); }
SortedObject& SortedObject::null(std::string_view name) { return set(name, nullptr); }
SortedObject& SortedObject::instant(std::string_view name, const base::Instant& value) {
  return set(name, value);
}
SortedObject& SortedObject::nested(std::string_view name, Nested write) {
  // The callback is only stored here and runs on each write(), so whatever it refers to must live
  // until then.
  return set(name, std::move(write));
}

void SortedObject::write(Writer& writer) const {
  // Sorts pointers, which leaves the members themselves untouched in this const method. Names are
  // unique, so there are no ties for std::sort to order arbitrarily.
  std::vector<const std::pair<std::string, Value>*> order;
  order.reserve(members_.size());
  for (const auto& member : members_) order.push_back(&member);
  // std::string compares through char_traits<char>, i.e. as unsigned bytes.
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });

  writer.beginObject();
  for (const auto* member : order) {
    writer.key(member->first);
    std::visit(
        [&writer](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            writer.null();
          } else if constexpr (std::is_same_v<T, bool>) {
            writer.boolean(v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            writer.integer(v);
          } else if constexpr (std::is_same_v<T, double>) {
            writer.number(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            writer.string(v);
          } else if constexpr (std::is_same_v<T, base::Instant>) {
            writer.instant(v);
          } else {
            // The key is already written, so the callback must write exactly one value.
            v(writer);
          }
        },
        member->second);
  }
  writer.endObject();
}

void SortedObject::appendTo(std::string& out) const {
  Writer writer(out);
  write(writer);
}

}  // namespace json
