#pragma once
// Reader: a pull tokenizer over one JSON text (RFC 8259). It reads exactly one value from the
// start of the text and never looks past the end of that value unless asked: finishWhole() then
// demands that only whitespace follows (whole-text mode); otherwise whatever follows is ignored
// (stream mode). Strings are decoded with \u escapes joined into surrogate pairs, lone surrogates
// and invalid UTF-8 bytes each becoming U+FFFD; a raw byte below 0x20 inside a string is a syntax
// error. Numbers are handed out as their validated text so that the caller picks the conversion
// (see number.h). Nesting deeper than kMaxDepth is refused. Errors are sticky: after the first
// one every call returns false and error() holds its text. Not thread-safe; one Reader per text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Kind { object, array, string, number, trueValue, falseValue, null };

class Reader {
 public:
  static constexpr int kMaxDepth = 1000;

  explicit Reader(std::string_view text) : text_(text) {}

  // The kind of the next value, judged from its first byte; false at the end of the input or on a
  // byte that starts no value.
  bool peek(Kind& kind);

  // Consumes "{"; then call nextMember until it returns false.
  bool beginObject();
  // Reads the next member's decoded name and its ":" and returns true, or consumes the closing "}"
  // and returns false (failed() tells an error apart). The caller then reads or skips the value.
  // The name stays valid until the next call on this reader.
  bool nextMember(std::string_view& name);

  // Consumes "["; then call nextElement until it returns false.
  bool beginArray();
  // True when another element follows (the caller reads or skips it), false after the closing "]".
  bool nextElement();

  // Reads a string and decodes it; the view stays valid until the next call on this reader.
  bool readString(std::string_view& text);
  // Reads a string without decoding it: the bytes between the quotes and whether any escape
  // sequence occurs among them. The string's syntax is still checked.
  bool readRawString(std::string_view& raw, bool& hasEscapes);
  // Reads a number and hands out its text (optional "-", digits, fraction, exponent).
  bool readNumber(std::string_view& text);
  // Reads true, false or null.
  bool readLiteral(Kind& kind);
  // Reads and validates one value of any kind, nested values included.
  bool skipValue();

  // Checks that only whitespace remains after the value.
  bool finishWhole();

  // Offset of the first byte not yet consumed: after a complete value, the end of that value.
  std::size_t offset() const { return pos_; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string_view what);
  bool unexpected(std::string_view context);
  void skipSpace();
  bool enter();
  bool skipNested();
  bool scanString(std::string_view& raw, bool& hasEscapes, bool& needsDecoding);
  void decodeInto(std::string_view raw, std::string& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool justOpened_ = false;
  bool failed_ = false;
  std::string error_;
  std::string scratch_;
  std::vector<char> stack_;
};

}  // namespace json
