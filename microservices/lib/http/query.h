#pragma once
// Query-string values of the form-encoding kind (numbers in them are read with
// base::text::parseDecimal). Pure values; a parsed QueryValues may be read from several threads.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

class QueryValues {
 public:
  // Splits `rawQuery` at "&", skips empty pieces and pieces holding ";", splits each piece at its
  // first "=" (no "=" gives an empty value), percent-decodes name and value with "+" as space, and
  // skips a piece with a malformed escape.
  static QueryValues parse(std::string_view rawQuery);

  // The first value given for `name`; "" when the name does not occur.
  std::string get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

}  // namespace http
