#pragma once
// Writer: compact JSON text appended to a caller's std::string. It places the commas and colons
// itself, writes no whitespace, and produces byte-identical text for the same sequence of calls:
// strings with HTML-safe escapes (<, >, & and U+2028/U+2029 escaped, every invalid UTF-8 byte as
// \ufffd), integers in plain decimal, doubles in the shortest form that reads back exactly, and
// instants in RFC 3339. The caller is responsible for a well-formed sequence of calls (a key
// before each member value, balanced begin/end). One Writer per thread; it keeps no shared state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/instant.h"

namespace json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // The name of the next object member; the value follows with one of the value calls.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  // A finite double; callers never pass infinities or NaN (JSON has no form for them).
  void number(double value);
  void boolean(bool value);
  void null();
  // The instant as an RFC 3339 string in the offset it carries.
  void instant(const base::Instant& value);

  std::string& out() { return out_; }

 private:
  void separate() {
    if (needComma_) out_.push_back(',');
    needComma_ = true;
  }
  void open(char c) {
    separate();
    out_.push_back(c);
    needComma_ = false;
  }
  void close(char c) {
    out_.push_back(c);
    needComma_ = true;
  }

  std::string& out_;
  bool needComma_ = false;
};

// Appends text as a quoted JSON string with the writer's escapes.
void appendQuoted(std::string& out, std::string_view text);

// Raw forms for writers of fixed-shape records, which reserve room once: each writes at p, which
// must have room for the stated maximum, and returns the end of what it wrote.
constexpr std::size_t quotedMaxSize(std::size_t textSize) { return 6 * textSize + 2; }
inline constexpr std::size_t kIntegerMaxSize = 20;
inline constexpr std::size_t kDoubleMaxSize = 32;
char* writeQuoted(char* p, std::string_view text);
char* writeInteger(char* p, int64_t value);
char* writeDouble(char* p, double value);

// Appends a double in its JSON form: plain notation when the value is 0 or its magnitude lies in
// [1e-6, 1e21) (without a point when whole), exponent notation otherwise (1e-7, 1.5e+21); -0 as -0.
void appendDouble(std::string& out, double value);

// Appends a signed 64-bit integer in decimal.
void appendInteger(std::string& out, int64_t value);

}  // namespace json
