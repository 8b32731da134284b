// Feeds arbitrary text to the shared text parsers. Checks the decimal parser against strtoll on
// the inputs both should accept, and percent-decoding against the escape check: it fails exactly
// where that finds a malformed escape, never grows the text, and reads "+" as asked.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"

namespace {

void checkDecimal(const std::string& input) {
  auto parsed = base::text::parseDecimal(input);
  bool plain = !input.empty() && input != "+" && input != "-";
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    const bool sign = i == 0 && (c == '+' || c == '-');
    if (!sign && (c < '0' || c > '9')) plain = false;
  }
  if (parsed.ok() && !plain) std::abort();
  if (!parsed.ok() && (parsed.error() == base::text::DecimalError::syntax) == plain) std::abort();
  if (plain) {
    errno = 0;
    const long long reference = std::strtoll(input.c_str(), nullptr, 10);
    const bool fits = errno != ERANGE;
    if (parsed.ok() != fits) std::abort();
    if (parsed.ok() && *parsed != reference) std::abort();
  }
}

void checkPercent(const std::string& input) {
  const auto malformed = base::text::findMalformedEscape(input);
  const auto literal = base::text::percentDecode(input, base::text::Plus::literal);
  const auto spaced = base::text::percentDecode(input, base::text::Plus::space);
  if (literal.ok() == malformed.has_value() || spaced.ok() == malformed.has_value()) std::abort();
  if (malformed) {
    const size_t at = malformed->offset;
    if (literal.error().offset != at || spaced.error().offset != at || input[at] != '%') std::abort();
    return;
  }
  if (literal->size() > input.size()) std::abort();
  // Reading "+" as a space is the same as reading it as an escaped space.
  std::string plusEscaped;
  for (const char c : input) plusEscaped += c == '+' ? std::string("%20") : std::string(1, c);
  const auto viaEscape = base::text::percentDecode(plusEscaped, base::text::Plus::literal);
  if (!viaEscape.ok() || *viaEscape != *spaced) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkDecimal(input);
  checkPercent(input);
  return 0;
}
