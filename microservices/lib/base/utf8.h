#pragma once
// UTF-8 decoding and encoding shared by the JSON writer, reader and name matching, and by the log's
// escaping of outside text. Decoding follows the strict rules of RFC 3629: encoded surrogates,
// overlong forms and code points above U+10FFFF are not valid, and a byte that does not start a
// valid sequence is reported as one invalid byte, so that callers can replace every such byte on
// its own. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;     // the code point, or kReplacement for an invalid byte
  std::size_t size;  // bytes consumed: 1 to 4 for a valid sequence, 1 for an invalid byte
  bool valid;
};

// Decodes the sequence that starts at text[pos]; pos must be inside text.
inline Decoded decode(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  const Decoded bad{kReplacement, 1, false};
  auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {char32_t((b0 & 0x1F) << 6 | (s[1] & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 2) return bad;
    const unsigned char b1 = s[1];
    // E0 needs A0..BF (no overlong), ED needs 80..9F (no surrogates).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(2)) return bad;
    return {char32_t((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (s[2] & 0x3F)), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 2) return bad;
    const unsigned char b1 = s[1];
    // F0 needs 90..BF (no overlong), F4 needs 80..8F (nothing above U+10FFFF).
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !cont(2) || !cont(3)) return bad;
    return {char32_t((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F)), 4,
            true};
  }
  return bad;
}

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF become U+FFFD.
inline void append(std::string& out, char32_t r) {
  if (r >= 0xD800 && (r <= 0xDFFF || r > 0x10FFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    const char b[2] = {char(0xC0 | (r >> 6)), char(0x80 | (r & 0x3F))};
    out.append(b, 2);
  } else if (r < 0x10000) {
    const char b[3] = {char(0xE0 | (r >> 12)), char(0x80 | ((r >> 6) & 0x3F)), char(0x80 | (r & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {char(0xF0 | (r >> 18)), char(0x80 | ((r >> 12) & 0x3F)),
                       char(0x80 | ((r >> 6) & 0x3F)), char(0x80 | (r & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace base::utf8
