// Parses arbitrary text as an API token file: parsing must never crash; an accepted file has at
// most one entry per line and its set looks tokens up; a refusal names a line and never repeats
// any of the file's text (which may hold a token pasted by mistake).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "access/token_file.h"
#include "access/token_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velquor::parseTokenFile(text);
  if (!parsed) {
    const std::string& error = parsed.error();
    if (!error.starts_with("line ") || error.size() > 80) std::abort();
    // The fixed wording after "line N: " holds no byte of the input beyond what it always says.
    const std::string_view wording = std::string_view(error).substr(error.find(": ") + 2);
    if (wording != "the scope must be `read` or `write`" &&
        wording != "expected `<scope> sha256:<64 hex digits>`" &&
        wording != "expected `sha256:` and 64 hex digits after the scope") {
      std::abort();
    }
    return 0;
  }
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (parsed->size() > lines) std::abort();
  const velquor::TokenSet set(std::move(parsed).value());
  (void)set.scopeOf(text);
  return 0;
}
