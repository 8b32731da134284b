// Parses arbitrary text as a Redis URL, alone, after user information that carries a password, and
// after a sentinel URL whose sentinel_password option carries one: parsing must never crash, and no
// error text may show the password or, for a password holding characters that end the user
// information early ("/", "?", "#", "@", ":"), any piece of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "redis/url.h"

namespace {

constexpr std::string_view kPassword = "Pw9SecretQ";
constexpr std::string_view kDelimitedPassword = "Pw9/Kq7?Zx5#Jv3@Wb8:Hy6";
constexpr std::string_view kPieces[] = {"Pw9", "Kq7", "Zx5", "Jv3", "Wb8", "Hy6"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)redis::parseUrl(text);

  if (text.find(kPassword) != std::string_view::npos) return 0;
  for (std::string_view piece : kPieces) {
    if (text.find(piece) != std::string_view::npos) return 0;
  }
  for (std::string_view prefix : {"redis+sentinel://h:1,h:2/m?sentinel_password=", "rediss+sentinel://s/m?db=1&sentinel_password="}) {
    std::string url = std::string(prefix) + std::string(kPassword) + std::string(text);
    auto parsed = redis::parseUrl(url);
    if (!parsed.ok() && parsed.error().find(kPassword) != std::string::npos) std::abort();
  }
  for (std::string_view scheme : {"redis://user:", "unix://:", "rediss://:", "redis+sentinel://:", "redis+cluster://u:"}) {
    std::string url = std::string(scheme) + std::string(kPassword) + "@" + std::string(text);
    auto parsed = redis::parseUrl(url);
    if (!parsed.ok() && parsed.error().find(kPassword) != std::string::npos) std::abort();

    url = std::string(scheme) + std::string(kDelimitedPassword) + "@" + std::string(text);
    parsed = redis::parseUrl(url);
    if (parsed.ok()) continue;
    for (std::string_view piece : kPieces) {
      if (parsed.error().find(piece) != std::string::npos) std::abort();
    }
  }
  return 0;
}
