// Feeds arbitrary query strings to the query parser and arbitrary text to the decimal parser,
// checking the decimal parser against strtoll on the inputs both should accept.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  http::QueryValues values = http::QueryValues::parse(input);
  for (const char* name : {"connected", "validators", "count", ""}) {
    std::string value = values.get(name);
    if (value.size() > input.size()) std::abort();
  }

  int64_t parsed = 0;
  bool ok = http::parseSignedDecimal(input, parsed);
  bool plain = !input.empty();
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    bool sign = i == 0 && (c == '+' || c == '-');
    if (!sign && (c < '0' || c > '9')) plain = false;
  }
  if (input == "+" || input == "-") plain = false;
  if (ok && !plain) std::abort();
  if (plain) {
    errno = 0;
    long long reference = std::strtoll(input.c_str(), nullptr, 10);
    bool fits = errno != ERANGE;
    if (ok != fits) std::abort();
    if (ok && parsed != reference) std::abort();
  }
  return 0;
}
