/*
 * Walks the text one decoded character at a time and copies it or writes an escape in its place,
 * then adds the full length if the text was cut.
 */
#include "base/log_value.h"

#include <cstdio>

#include "base/utf8.h"

namespace base {

std::string logValue(std::string_view text, size_t limit) {
  const bool cut = text.size() > limit;
  // The cut counts bytes and may split a character; the bytes left of it then come out as escapes.
  const std::string_view shown = cut ? text.substr(0, limit) : text;
  std::string out;
  out.reserve(shown.size() + 24);
  char escape[8];
  for (size_t i = 0; i < shown.size();) {
    const utf8::Decoded d = utf8::decode(shown, i);
    const char32_t r = d.rune;
    if (!d.valid) {
      // Without the cast a negative char would be sign-extended, and 0xff would print as ffffffff.
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(shown[i]));
      out.append(escape);
    } else if (r == '\\') {
      out.append("\\\\");
    } else if (r == '\n') {
      out.append("\\n");
    } else if (r == '\r') {
      out.append("\\r");
    } else if (r == '\t') {
      out.append("\\t");
    } else if (r < 0x20 || (r >= 0x7f && r <= 0x9f)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(r));
      out.append(escape);
    } else {
      out.append(shown.substr(i, d.size));
    }
    i += d.size;
  }
  if (cut) {
    out.append("...[");
    out.append(std::to_string(text.size()));
    out.append(" bytes]");
  }
  return out;
}

}  // namespace base
