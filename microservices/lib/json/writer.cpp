/*
 * Turns values into JSON text in two layers: raw functions write at a pointer into room the caller
 * has reserved and return the new end, and the append functions and Writer methods put such text
 * on a std::string. A Writer value call first runs separate(), which places a comma if one is due
 * and marks the next as due. key() clears that mark, so no comma follows the colon.
 */
#include "json/writer.h"

#include <charconv>
#include <cstring>

#include "json/rfc3339.h"
#include "base/utf8.h"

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

char* writeU4(char* p, unsigned code) {
  p[0] = '\\';
  p[1] = 'u';
  p[2] = kHex[(code >> 12) & 0xF];
  p[3] = kHex[(code >> 8) & 0xF];
  p[4] = kHex[(code >> 4) & 0xF];
  p[5] = kHex[code & 0xF];
  return p + 6;
}

}  // namespace

// Alternates between copying a run of plain bytes and handling the byte or UTF-8 sequence that
// stopped it. The worst case is six output bytes per input byte plus the two quotes, which is what
// quotedMaxSize() reserves.
char* writeQuoted(char* p, std::string_view text) {
  *p++ = '"';
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && !kSpecial.v[s[run]]) ++run;
    std::memcpy(p, s + i, run - i);
    p += run - i;
    i = run;
    // The run reached the end of the text, so there is no byte at i to look at.
    if (i == n) break;
    const unsigned char c = s[i];
    if (c >= 0x80) {
      const base::utf8::Decoded d = base::utf8::decode(text, i);
      if (d.valid && d.rune != 0x2028 && d.rune != 0x2029) {
        std::memcpy(p, s + i, d.size);
        p += d.size;
      } else {
        // A valid rune that gets here is U+2028 or U+2029, so it fits four hex digits.
        p = writeU4(p, d.valid ? unsigned(d.rune) : 0xFFFDu);
      }
      i += d.size;
      continue;
    }
    switch (c) {
      case '"': *p++ = '\\'; *p++ = '"'; break;
      case '\\': *p++ = '\\'; *p++ = '\\'; break;
      case '\n': *p++ = '\\'; *p++ = 'n'; break;
      case '\r': *p++ = '\\'; *p++ = 'r'; break;
      case '\t': *p++ = '\\'; *p++ = 't'; break;
      case '\b': *p++ = '\\'; *p++ = 'b'; break;
      case '\f': *p++ = '\\'; *p++ = 'f'; break;
      default: p = writeU4(p, c); break;  // other controls and < > &
    }
    ++i;
  }
  *p++ = '"';
  return p;
}

// The smallest int64_t takes 19 digits and a sign, exactly the 20 bytes allowed; no terminator is
// written.
char* writeInteger(char* p, int64_t value) {
  return std::to_chars(p, p + kIntegerMaxSize, value).ptr;
}

// For example, 99.95 is first formatted as 9.995e+01, giving digits 9995 and exponent 1; two
// digits go before the point and the rest after it.
char* writeDouble(char* p, double value) {
  // Shortest round-trip digits come from the scientific form "d.ddde±XX"; both output forms are
  // rebuilt from those digits and the decimal exponent.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* q = buf;
  const char* end = r.ptr;
  const bool negative = *q == '-';
  if (negative) ++q;
  char digits[24];
  std::size_t nd = 0;
  while (q != end && *q != 'e') {
    if (*q != '.') digits[nd++] = *q;
    ++q;
  }
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped; a minus is left for it to parse.
  std::from_chars(q + 1 + (q[1] == '+'), end, exponent);

  if (negative) *p++ = '-';
  const double magnitude = negative ? -value : value;
  // The sign was taken from the text, so -0.0 has already written its minus although it compares
  // equal to 0.
  if (magnitude == 0) {
    *p++ = '0';
    return p;
  }
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, nd - 1);
      p += nd - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    // to_chars adds no leading zeros, so 1e-07 becomes 1e-7. Double exponents have at most three
    // digits, within the four bytes allowed.
    return std::to_chars(p, p + 4, exponent < 0 ? -exponent : exponent).ptr;
  }
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    // 0.000001 has exponent -6, so five zeros follow the point before its digit 1.
    std::memset(p, '0', std::size_t(-exponent - 1));
    p += -exponent - 1;
    std::memcpy(p, digits, nd);
    return p + nd;
  }
  // The count of digits before the point. 1e20 has one digit and whole 21, so 20 zeros are added;
  // 123456.789 has nine digits and whole 6, so it is split.
  const std::size_t whole = std::size_t(exponent) + 1;
  if (whole >= nd) {
    std::memcpy(p, digits, nd);
    std::memset(p + nd, '0', whole - nd);
    return p + whole;
  }
  std::memcpy(p, digits, whole);
  p += whole;
  *p++ = '.';
  std::memcpy(p, digits + whole, nd - whole);
  return p + nd - whole;
}

void appendQuoted(std::string& out, std::string_view text) {
  const std::size_t old = out.size();
  // Grows to the worst case, writes in place, then trims to the real end. The data pointer is
  // taken after this resize because growing may move the buffer; for the same reason text must not
  // view into out.
  out.resize(old + quotedMaxSize(text.size()));
  out.resize(std::size_t(writeQuoted(out.data() + old, text) - out.data()));
}

void appendInteger(std::string& out, int64_t value) {
  char buf[kIntegerMaxSize];
  out.append(buf, writeInteger(buf, value));
}

void appendDouble(std::string& out, double value) {
  char buf[kDoubleMaxSize];
  out.append(buf, writeDouble(buf, value));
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
