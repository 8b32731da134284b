/*
 * Reads JSON text by pulling: the caller peeks at the kind of the next value, then reads it, skips
 * it or enters it, and a single position moves forward through the text. After beginObject or
 * beginArray, nextMember or nextElement is called before each item, and that item must be consumed
 * before the next call. Both return false at the closing bracket and also on failure, so failed_
 * tells the two apart. The first failure sticks: later reads return false at once. Strings are
 * checked in one pass and decoded in a second only when their bytes must change.
 */
#include "json/reader.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace json {
namespace {

// Bytes that end the plain-copy loop inside a string: the quote, the backslash, control bytes and
// the start of every non-ASCII sequence.
constexpr auto kStringStop = [] {
  struct Table {
    bool v[256] = {};
  } t;
  for (int i = 0; i < 0x20; ++i) t.v[i] = true;
  for (int i = 0x80; i < 0x100; ++i) t.v[i] = true;
  t.v[static_cast<unsigned char>('"')] = true;
  t.v[static_cast<unsigned char>('\\')] = true;
  return t;
}();

// The position of the first byte at or after pos that ends the plain run of a string (a quote,
// backslash, control byte or non-ASCII byte), or the end of the text. Sixteen bytes at a time
// where the instruction set allows: as signed bytes, control and non-ASCII bytes are all below 0x20.
std::size_t findStringStop(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Only whole blocks of 16 are loaded, so no load runs past the text; the table loop below
  // handles the remaining bytes.
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmplt_epi8(v, space));
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first stop:
    // if that is byte 5, the bit is 0x20 and the count of trailing zeros is 5.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#endif
  while (pos < n && !kStringStop.v[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

// The four hex digits at raw[at]; the caller has validated them.
char32_t hex4(std::string_view raw, std::size_t at) {
  char32_t r = 0;
  for (std::size_t k = 0; k < 4; ++k) r = r << 4 | char32_t(base::text::hexDigitValue(raw[at + k]));
  return r;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Reader::fail(std::string_view what) {
  // Later failures leave the message alone, so it keeps the offset where reading first went wrong.
  // The constant false lets callers return the call directly.
  if (!failed_) {
    failed_ = true;
    error_ = fmt::format("{} at offset {}", what, pos_);
  }
  return false;
}

bool Reader::unexpected(std::string_view context) {
  // With no byte left to show, the context is dropped, which is why callers that know they are at
  // the end pass an empty one.
  if (pos_ >= text_.size()) return fail("unexpected end of JSON input");
  return fail(fmt::format("invalid character 0x{:02x} {}", static_cast<unsigned char>(text_[pos_]),
                          context));
}

void Reader::skipSpace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Judges the value by its first byte and consumes only the white space before it. A word such as
// "tree" therefore passes as trueValue here and is refused in readLiteral.
bool Reader::peek(Kind& kind) {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return unexpected("");
  switch (text_[pos_]) {
    case '{': kind = Kind::object; return true;
    case '[': kind = Kind::array; return true;
    case '"': kind = Kind::string; return true;
    case 't': kind = Kind::trueValue; return true;
    case 'f': kind = Kind::falseValue; return true;
    case 'n': kind = Kind::null; return true;
    default:
      if (text_[pos_] == '-' || isDigit(text_[pos_])) {
        kind = Kind::number;
        return true;
      }
      return unexpected("looking for beginning of value");
  }
}

bool Reader::enter() {
  // Checked before the bracket is consumed, so the error offset points at the bracket that went
  // too deep.
  if (++depth_ > kMaxDepth) return fail("exceeded max depth");
  ++pos_;
  justOpened_ = true;
  return true;
}

bool Reader::beginObject() {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::object) return unexpected("looking for beginning of object");
  return enter();
}

bool Reader::beginArray() {
  Kind kind;
  if (!peek(kind)) return false;
  if (kind != Kind::array) return unexpected("looking for beginning of array");
  return enter();
}

bool Reader::nextMember(std::string_view& name) {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return unexpected("");
  const bool first = justOpened_;
  // Cleared before the test for the closing brace: once an empty object closes, the container
  // around it must again demand a comma before its next item.
  justOpened_ = false;
  if (text_[pos_] == '}') {
    ++pos_;
    // Closing gives the level back, so the limit applies to containers open at once, not to their
    // total number.
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return unexpected("after object member value");
    ++pos_;
    skipSpace();
  }
  // After a comma only a name will do, so {"a":1,} is refused here at the brace.
  if (pos_ >= text_.size() || text_[pos_] != '"') return unexpected("looking for object member name");
  if (!readString(name)) return false;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') return unexpected("after object member name");
  ++pos_;
  return true;
}

bool Reader::nextElement() {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size()) return unexpected("");
  const bool first = justOpened_;
  justOpened_ = false;
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (first) return true;
  if (text_[pos_] != ',') return unexpected("after array element");
  // The element itself is left to the caller's next read. For [1,] this returns true, and that
  // read then refuses the bracket.
  ++pos_;
  return true;
}

// Validates a string and finds its end without decoding; raw is the part between the quotes,
// escapes still in place. An escape sets both flags, an invalid UTF-8 sequence only needsDecoding.
bool Reader::scanString(std::string_view& raw, bool& hasEscapes, bool& needsDecoding) {
  if (failed_) return false;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') return unexpected("looking for beginning of string");
  const std::size_t start = ++pos_;
  const std::size_t n = text_.size();
  hasEscapes = false;
  needsDecoding = false;
  while (true) {
    pos_ = findStringStop(text_, pos_);
    if (pos_ >= n) return unexpected("");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      raw = text_.substr(start, pos_ - start);
      ++pos_;
      return true;
    }
    if (c == '\\') {
      hasEscapes = needsDecoding = true;
      ++pos_;
      if (pos_ >= n) return unexpected("");
      switch (text_[pos_]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++pos_;
          break;
        case 'u':
          ++pos_;
          // The position moves with each digit, so an error names the exact byte that is not
          // hexadecimal.
          for (int k = 0; k < 4; ++k, ++pos_) {
            if (pos_ >= n || base::text::hexDigitValue(text_[pos_]) < 0) {
              return unexpected("in \\u hexadecimal character escape");
            }
          }
          break;
        default:
          return unexpected("in string escape code");
      }
      continue;
    }
    if (c < 0x20) return unexpected("in string literal");
    const base::utf8::Decoded d = base::utf8::decode(text_, pos_);
    // Invalid UTF-8 is no error: the flag sends the string to decodeInto, which puts U+FFFD in its
    // place.
    if (!d.valid) needsDecoding = true;
    pos_ += d.size;
  }
}

void Reader::decodeInto(std::string_view raw, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\\') {
      const char e = raw[i + 1];
      i += 2;
      switch (e) {
        case 'b': out.push_back('\b'); continue;
        case 'f': out.push_back('\f'); continue;
        case 'n': out.push_back('\n'); continue;
        case 'r': out.push_back('\r'); continue;
        case 't': out.push_back('\t'); continue;
        case 'u': break;
        default: out.push_back(e); continue;  // " \ /
      }
      char32_t r = hex4(raw, i);
      i += 4;
      if (r >= 0xD800 && r <= 0xDFFF) {
        // A high surrogate joins with an immediately following \u low surrogate; anything else
        // leaves it alone and it becomes U+FFFD.
        if (r <= 0xDBFF && i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u') {
          const char32_t low = hex4(raw, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          } else {
            r = base::utf8::kReplacement;
          }
        } else {
          r = base::utf8::kReplacement;
        }
      }
      base::utf8::append(out, r);
    } else if (c >= 0x80) {
      const base::utf8::Decoded d = base::utf8::decode(raw, i);
      if (d.valid) {
        out.append(raw.data() + i, d.size);
      } else {
        base::utf8::append(out, base::utf8::kReplacement);
      }
      i += d.size;
    } else {
      out.push_back(char(c));
      ++i;
    }
  }
}

// Text that needs no decoding comes back as a view of the input, without a copy. Otherwise the
// view points into scratch_, which the next decoded string overwrites, member names included, so a
// caller must copy what it wants to keep.
bool Reader::readString(std::string_view& text) {
  std::string_view raw;
  bool hasEscapes, needsDecoding;
  if (!scanString(raw, hasEscapes, needsDecoding)) return false;
  if (!needsDecoding) {
    text = raw;
    return true;
  }
  decodeInto(raw, scratch_);
  text = scratch_;
  return true;
}

// Leaves scratch_ untouched, so a view from an earlier readString survives this call.
bool Reader::readRawString(std::string_view& raw, bool& hasEscapes) {
  bool needsDecoding;
  return scanString(raw, hasEscapes, needsDecoding);
}

bool Reader::readNumber(std::string_view& text) {
  if (failed_) return false;
  skipSpace();
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  if (pos_ < n && text_[pos_] == '-') ++pos_;
  if (pos_ >= n) return unexpected("");
  if (text_[pos_] == '0') {
    // Nothing but a fraction or exponent may follow a leading zero: 012 yields "0" and leaves 12,
    // which nextElement, nextMember or finishWhole then refuses.
    ++pos_;
  } else if (isDigit(text_[pos_])) {
    while (pos_ < n && isDigit(text_[pos_])) ++pos_;
  } else {
    return unexpected("in numeric literal");
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !isDigit(text_[pos_])) return unexpected("after decimal point in numeric literal");
    while (pos_ < n && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !isDigit(text_[pos_])) return unexpected("in exponent of numeric literal");
    while (pos_ < n && isDigit(text_[pos_])) ++pos_;
  }
  text = text_.substr(start, pos_ - start);
  return true;
}

bool Reader::readLiteral(Kind& kind) {
  if (!peek(kind)) return false;
  std::string_view word;
  switch (kind) {
    case Kind::trueValue: word = "true"; break;
    case Kind::falseValue: word = "false"; break;
    case Kind::null: word = "null"; break;
    default: return unexpected("looking for literal");
  }
  // Starts again at the first letter, since peek did not consume it; a mismatch is reported at the
  // first differing byte.
  for (const char c : word) {
    if (pos_ >= text_.size() || text_[pos_] != c) return unexpected("in literal");
    ++pos_;
  }
  return true;
}

bool Reader::skipValue() {
  const std::size_t base = stack_.size();
  const bool ok = skipNested();
  // A failure inside nested containers leaves their brackets on the stack; cutting back to the
  // size at entry removes them.
  if (!ok) stack_.resize(base);
  return ok;
}

// Walks the value in a loop, with the awaited closing brackets on stack_, so deep input does not
// deepen the call stack. For [1,{}] it pushes ], reads 1, pushes }, then pops both as the
// containers close.
bool Reader::skipNested() {
  const std::size_t base = stack_.size();
  std::string_view ignored;
  while (true) {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
      case Kind::object:
        if (!beginObject()) return false;
        stack_.push_back('}');
        break;
      case Kind::array:
        if (!beginArray()) return false;
        stack_.push_back(']');
        break;
      case Kind::string: {
        bool hasEscapes;
        if (!readRawString(ignored, hasEscapes)) return false;
        break;
      }
      case Kind::number:
        if (!readNumber(ignored)) return false;
        break;
      default:
        if (!readLiteral(kind)) return false;
        break;
    }
    // Close finished containers until another value is due or the skipped value is complete.
    while (true) {
      // A plain value pushes nothing, so it is complete at once.
      if (stack_.size() == base) return true;
      const bool more = stack_.back() == '}' ? nextMember(ignored) : nextElement();
      // Must come before the pop: false from the line above means a closed container only if
      // nothing failed.
      if (failed_) return false;
      if (more) break;
      stack_.pop_back();
    }
  }
}

bool Reader::finishWhole() {
  if (failed_) return false;
  skipSpace();
  // Only white space may follow the value: for "1 2" the error points at the 2.
  if (pos_ != text_.size()) return unexpected("after top-level value");
  return true;
}

}  // namespace json
