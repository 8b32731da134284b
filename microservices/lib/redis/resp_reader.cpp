/*
 * Parses buffered bytes into replies, resuming wherever the input stops. next() asks parseElement
 * for one scalar or aggregate header at a time; open aggregates wait in stack_, and a finished
 * value is placed in the innermost one, which may complete it and those around it. Bytes are
 * consumed after they have been charged against the bound, so an incomplete element stays in
 * buffer_ and is parsed again from its type byte once more is fed. The first failure is kept in
 * error_ and ends parsing for good.
 */
#include "redis/resp_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace redis {
namespace {

// Accepts an optional minus and digits, with no plus sign or spaces, and leaves `out` untouched on
// failure.
bool parseStrictInteger(std::string_view text, int64_t& out) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i == text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    // Keeps the next step, times ten plus at most 9, from wrapping. Nothing valid is lost: ten
    // times a larger magnitude is already beyond the int64 range.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  // The negation is done unsigned, where it wraps by definition, so the lowest int64, whose
  // magnitude is 1 << 63, comes out right.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool parseDouble(std::string_view text, double& out) {
  if (text == "inf" || text == "+inf") {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "-inf") {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == "nan" || text == "-nan") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Digits, one optional point, an optional exponent: nothing that strtod would take beyond that
  // (hexadecimal forms, "infinity", spaces).
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Digits on either side of the point count together: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  // strtod needs a terminated string, which a view into the buffer is not.
  std::string copy(text);
  out = std::strtod(copy.c_str(), nullptr);
  return true;
}

bool isBigNumber(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void RespReader::feed(std::string_view bytes) {
  // Erasing moves the unread bytes to the front, so it waits until nothing is left to move or at
  // least 16384 consumed bytes can be dropped. Doing it for every small reply would copy the
  // remainder again and again.
  if (pos_ > 0 && (pos_ == buffer_.size() || pos_ >= 16384)) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

// The message must not be empty, since next() recognises a failed reader by its text. Half-built
// aggregates are released here.
RespReader::Status RespReader::fail(std::string message) {
  error_ = std::move(message);
  stack_.clear();
  return Status::protocolError;
}

void RespReader::refuse(bool values) {
  refused_ = true;
  fail(values ? fmt::format("reply refused: {} of more than {} values", bound_.what, bound_.maxValues)
              : fmt::format("reply refused: {} of more than {} bytes", bound_.what, bound_.maxBytes));
}

bool RespReader::charge(int64_t values, int64_t bytes) {
  // Compares with what is left instead of adding first, so a huge request cannot overflow the sum.
  // Both checks precede both additions, so a refused element is not counted in part.
  if (values > bound_.maxValues - usedValues_) {
    refuse(true);
    return false;
  }
  if (bytes > bound_.maxBytes - usedBytes_) {
    refuse(false);
    return false;
  }
  usedValues_ += values;
  usedBytes_ += bytes;
  return true;
}

// Reads one element at pos_: a whole scalar into `value`, or the header of an aggregate, which is
// pushed as a frame. Consumes nothing unless the element is complete. Each element is charged its
// bytes on the wire; one that takes no slot of an aggregate (the reply itself, an attribute) also
// its own value and fixed size.
RespReader::Step RespReader::parseElement(Reply& value) {
  if (pos_ >= buffer_.size()) return Step::needMore;
  std::string_view data(buffer_);
  const char type = data[pos_];
  // For "*2\r\n:1\r\n:2\r\n" the header pays for itself and its two elements, 3 values, and the
  // integers then pay their 4 wire bytes each. With an 80-byte Reply the total is 3 x 80 + 12 =
  // 252 bytes.
  const bool ownSlot = stack_.empty() || type == '|';
  const int64_t slotValues = ownSlot ? 1 : 0;
  const int64_t slotBytes = ownSlot ? static_cast<int64_t>(sizeof(Reply)) : 0;
  auto fault = [&](std::string message) {
    fail(std::move(message));
    return Step::fault;
  };
  // Charges the element that ends at `end` and consumes it.
  auto take = [&](size_t end, int64_t values = 0, int64_t bytes = 0) {
    if (!charge(slotValues + values, slotBytes + bytes + static_cast<int64_t>(end - pos_))) return false;
    // Moves the position without touching buffer_, so views such as `line` and `body` can still be
    // copied from after this call.
    pos_ = end;
    return true;
  };

  size_t lineEnd = data.find("\r\n", pos_ + 1);
  if (lineEnd == std::string_view::npos) {
    // The line so far is a part of the element: refused as soon as it cannot fit.
    const int64_t partial = static_cast<int64_t>(data.size() - pos_);
    if (partial > bound_.maxBytes - usedBytes_ - slotBytes) {
      refuse(false);
      return Step::fault;
    }
    if (partial > limits_.maxBulk + 64) return fault("protocol error: line too long");
    return Step::needMore;
  }
  std::string_view line = data.substr(pos_ + 1, lineEnd - pos_ - 1);
  size_t afterLine = lineEnd + 2;

  switch (type) {
    case '+':
    case '-':
      if (!take(afterLine)) return Step::fault;
      value = Reply{};
      value.type = type == '+' ? Reply::Type::simpleString : Reply::Type::error;
      value.str.assign(line);
      return Step::value;
    case ':':
      value = Reply{};
      value.type = Reply::Type::integer;
      if (!parseStrictInteger(line, value.integer)) return fault("protocol error: bad integer value");
      if (!take(afterLine)) return Step::fault;
      return Step::value;
    case ',':
      value = Reply{};
      value.type = Reply::Type::doubleValue;
      if (!parseDouble(line, value.number)) return fault("protocol error: bad double value");
      if (!take(afterLine)) return Step::fault;
      value.str.assign(line);
      return Step::value;
    case '#':
      if (line != "t" && line != "f") return fault("protocol error: bad boolean value");
      if (!take(afterLine)) return Step::fault;
      value = Reply{};
      value.type = Reply::Type::boolean;
      value.boolean = line == "t";
      return Step::value;
    case '_':
      if (!line.empty()) return fault("protocol error: bad null value");
      if (!take(afterLine)) return Step::fault;
      value = Reply{};
      return Step::value;
    case '(':
      if (!isBigNumber(line)) return fault("protocol error: bad big number value");
      if (!take(afterLine)) return Step::fault;
      value = Reply{};
      value.type = Reply::Type::bigNumber;
      value.str.assign(line);
      return Step::value;
    case '$':
    case '=':
    case '!': {
      int64_t length;
      if (!parseStrictInteger(line, length)) return fault("protocol error: bad string length");
      // The RESP2 null string; for the other two types a length of -1 falls through to the range
      // check and fails.
      if (length == -1 && type == '$') {
        if (!take(afterLine)) return Step::fault;
        value = Reply{};
        return Step::value;
      }
      if (length < 0 || length > limits_.maxBulk) return fault("protocol error: bad string length");
      size_t size = static_cast<size_t>(length);
      // Refused before its body is waited for.
      const int64_t whole = static_cast<int64_t>(afterLine - pos_) + length + 2;
      if (whole > bound_.maxBytes - usedBytes_ - slotBytes) {
        refuse(false);
        return Step::fault;
      }
      // Consumes nothing, so the header is parsed again on the next call. The subtraction cannot
      // go below zero because the header's line end was found.
      if (data.size() - afterLine < size + 2) return Step::needMore;
      if (data.substr(afterLine + size, 2) != "\r\n") return fault("protocol error: string not ended by CRLF");
      std::string_view body = data.substr(afterLine, size);
      // The size test guards the read of body[3]. A body of "txt:abc" gives the format "txt" and
      // the text "abc".
      if (type == '=' && (size < 4 || body[3] != ':')) return fault("protocol error: bad verbatim string");
      if (!take(afterLine + size + 2)) return Step::fault;
      value = Reply{};
      if (type == '$') {
        value.type = Reply::Type::bulkString;
        value.str.assign(body);
      } else if (type == '!') {
        value.type = Reply::Type::error;
        value.str.assign(body);
      } else {
        value.type = Reply::Type::verbatim;
        std::copy_n(body.begin(), 3, value.format.begin());
        value.str.assign(body.substr(4));
      }
      return Step::value;
    }
    case '*':
    case '%':
    case '~':
    case '|':
    case '>': {
      int64_t count;
      if (!parseStrictInteger(line, count)) return fault("protocol error: bad aggregate length");
      if (count == -1 && type == '*') {
        if (!take(afterLine)) return Step::fault;
        value = Reply{};
        return Step::value;
      }
      // Pairs are halved here because the count is doubled below; the doubled count then stays
      // within maxElements.
      int64_t limit = (type == '%' || type == '|') ? limits_.maxElements / 2 : limits_.maxElements;
      if (count < 0 || count > limit) return fault("protocol error: bad aggregate length");
      if (type == '%' || type == '|') count *= 2;
      const bool opens = count > 0 || type == '|';  // an empty attribute opens a frame too
      if (opens && stack_.size() >= limits_.maxDepth) return fault("protocol error: nesting too deep");
      // Every element announced is charged now, before any of it is built.
      if (!take(afterLine, count, count * static_cast<int64_t>(sizeof(Reply)))) return Step::fault;
      Reply aggregate;
      aggregate.type = type == '%'   ? Reply::Type::map
                       : type == '~' ? Reply::Type::set
                       : type == '>' ? Reply::Type::push
                                     : Reply::Type::array;
      if (!opens) {
        value = std::move(aggregate);
        return Step::value;
      }
      // No frame is pushed, yet the step is not `value`: next() goes on to the following element
      // and the enclosing aggregate does not count the attribute as one of its own.
      if (count == 0) return Step::frameOpened;  // an empty attribute: nothing to keep
      // Reserves for at most 1024 elements at first; next() grows the storage as elements really
      // arrive.
      aggregate.elements.reserve(static_cast<size_t>(std::min<int64_t>(count, 1024)));
      stack_.push_back(Frame{std::move(aggregate), count, type == '|'});
      return Step::frameOpened;
    }
    default:
      return fault(fmt::format("protocol error: unexpected reply type byte 0x{:02x}",
                               static_cast<unsigned char>(type)));
  }
}

RespReader::Status RespReader::next(Reply& out) {
  if (!error_.empty()) return Status::protocolError;
  // Each pass handles one element. In "*2\r\n:1\r\n*1\r\n:2\r\n" the last integer completes the
  // inner array, the inner loop places that array in the outer one, which completes it too, and
  // with the stack empty the reply is handed out.
  for (;;) {
    Reply value;
    Step step = parseElement(value);
    if (step == Step::needMore) return Status::needMore;
    if (step == Step::fault) return Status::protocolError;
    if (step == Step::frameOpened) continue;
    // A whole value: place it in its parent, closing every frame that it completes.
    for (;;) {
      if (stack_.empty()) {
        // A whole reply: the next one starts with its full bound.
        usedValues_ = 0;
        usedBytes_ = 0;
        if (value.type == Reply::Type::push && !keepPushes_) break;  // out-of-band message: dropped
        out = std::move(value);
        return Status::reply;
      }
      Frame& top = stack_.back();
      std::vector<Reply>& elements = top.reply.elements;
      if (elements.size() == elements.capacity()) {
        // Doubling, but never past the elements the header announced (and was charged for).
        const size_t announced = elements.size() + static_cast<size_t>(top.remaining);
        // For 5000 announced elements the capacity goes 1024, 2048, 4096, then 5000 rather than
        // 8192.
        elements.reserve(std::min(announced, std::max<size_t>(elements.capacity() * 2, 16)));
      }
      elements.push_back(std::move(value));
      if (--top.remaining > 0) break;
      // Copied before the pop, which destroys the frame that `top` refers to.
      bool attribute = top.attribute;
      value = std::move(top.reply);
      stack_.pop_back();
      // Leaves the parent's `remaining` as it was, since an attribute fills no slot. What it was
      // charged stays counted until the whole reply ends.
      if (attribute) break;  // metadata about the next value: dropped
    }
  }
}

}  // namespace redis
