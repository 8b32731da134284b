// Accept and Accept-Encoding parsing of a metrics scrape. The input is the Accept value, a line
// feed, and the Accept-Encoding value. Beyond not crashing: empty media ranges and pieces are
// ignored, so adding one anywhere changes no decision.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prom/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string accept(input.substr(0, split));
  const std::string encoding(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  const prom::Format format = prom::negotiateFormat(accept);
  if (prom::contentType(format).empty()) std::abort();
  if (prom::negotiateFormat("," + accept + ",") != format) std::abort();

  const bool gzip = prom::acceptsGzip(encoding);
  if (prom::acceptsGzip("," + encoding + ",") != gzip) std::abort();
  if (!prom::acceptsGzip(encoding + ",gzip")) std::abort();
  return 0;
}
