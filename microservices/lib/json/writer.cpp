#include "json/writer.h"

#include <charconv>
#include <cstring>

#include "json/rfc3339.h"
#include "json/utf8.h"

namespace json {
namespace {

// Bytes that leave the plain-copy loop: control bytes, the quote, the backslash, the HTML
// markup characters, and every non-ASCII byte (checked for validity and for U+2028/U+2029).
constexpr auto kSpecial = [] {
  struct Table {
    bool v[256] = {};
  } t;
  for (int i = 0; i < 0x20; ++i) t.v[i] = true;
  for (int i = 0x80; i < 0x100; ++i) t.v[i] = true;
  t.v[static_cast<unsigned char>('"')] = true;
  t.v[static_cast<unsigned char>('\\')] = true;
  t.v[static_cast<unsigned char>('<')] = true;
  t.v[static_cast<unsigned char>('>')] = true;
  t.v[static_cast<unsigned char>('&')] = true;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendU4(std::string& out, unsigned code) {
  const char b[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF],
                     kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(b, 6);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (!kSpecial.v[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode(text, i);
      if (d.valid && d.rune != 0x2028 && d.rune != 0x2029) {
        i += d.size;
        continue;
      }
      out.append(text.data() + start, i - start);
      appendU4(out, d.valid ? unsigned(d.rune) : 0xFFFDu);
      i += d.size;
      start = i;
      continue;
    }
    out.append(text.data() + start, i - start);
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      default: appendU4(out, c); break;  // other controls and < > &
    }
    ++i;
    start = i;
  }
  out.append(text.data() + start, n - start);
  out.push_back('"');
}

void appendInteger(std::string& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double value) {
  // Shortest round-trip digits come from the scientific form "d.ddde±XX"; both output forms are
  // rebuilt from those digits and the decimal exponent.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  std::size_t nd = 0;
  while (p != end && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);

  if (negative) out.push_back('-');
  const double magnitude = negative ? -value : value;
  if (magnitude == 0) {
    out.push_back('0');
    return;
  }
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits + 1, nd - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    appendInteger(out, exponent < 0 ? -exponent : exponent);
    return;
  }
  if (exponent < 0) {
    out.append("0.", 2);
    out.append(std::size_t(-exponent - 1), '0');
    out.append(digits, nd);
  } else if (std::size_t(exponent) + 1 >= nd) {
    out.append(digits, nd);
    out.append(std::size_t(exponent) + 1 - nd, '0');
  } else {
    out.append(digits, std::size_t(exponent) + 1);
    out.push_back('.');
    out.append(digits + exponent + 1, nd - std::size_t(exponent) - 1);
  }
}

void Writer::key(std::string_view name) {
  separate();
  appendQuoted(out_, name);
  out_.push_back(':');
  needComma_ = false;
}

void Writer::string(std::string_view text) {
  separate();
  appendQuoted(out_, text);
}

void Writer::integer(int64_t value) {
  separate();
  appendInteger(out_, value);
}

void Writer::number(double value) {
  separate();
  appendDouble(out_, value);
}

void Writer::boolean(bool value) {
  separate();
  if (value) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
}

void Writer::null() {
  separate();
  out_.append("null", 4);
}

void Writer::instant(const base::Instant& value) {
  separate();
  out_.push_back('"');
  appendRfc3339(out_, value);
  out_.push_back('"');
}

}  // namespace json
