// Feeds arbitrary query strings to the query parser, checking that no value is longer than the
// query it came from.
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
  return 0;
}
