#pragma once
// SortedObject: a JSON object built from a table of names and values, written with its members in
// ascending byte order of the names whatever the order in which they were set, as fixed-shape
// replies and announcements need. Setting a name again replaces its value. Values are scalars,
// instants, or a nested value written by a callback (an array, another object). Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/instant.h"
#include "json/writer.h"

namespace json {

class SortedObject {
 public:
  using Nested = std::function<void(Writer&)>;

  SortedObject& string(std::string_view name, std::string_view value);
  SortedObject& integer(std::string_view name, int64_t value);
  SortedObject& number(std::string_view name, double value);
  SortedObject& boolean(std::string_view name, bool value);
  SortedObject& null(std::string_view name);
  SortedObject& instant(std::string_view name, const base::Instant& value);
  // The callback writes exactly one value (for example beginArray ... endArray).
  SortedObject& nested(std::string_view name, Nested write);

  // Writes the object as one value of the writer.
  void write(Writer& writer) const;
  // Appends the object to out as compact text.
  void appendTo(std::string& out) const;

 private:
  using Value =
      std::variant<std::nullptr_t, bool, int64_t, double, std::string, base::Instant, Nested>;
  SortedObject& set(std::string_view name, Value value);

  std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace json
