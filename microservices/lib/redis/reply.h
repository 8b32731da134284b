#pragma once
// Reply: one value received from a Redis server, in RESP2 or RESP3. Aggregates own their
// elements; a map holds keys and values alternately. Plain value type, kept small (80 bytes on a
// 64-bit build) because a reply of many small values costs one Reply per value.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace redis {

struct Reply {
  enum class Type : uint8_t {
    simpleString,  // +OK
    error,         // -ERR ... and RESP3 blob errors
    integer,       // :42
    bulkString,    // $3 abc
    array,         // *N, also RESP3 sets and pushes (see below)
    null,          // $-1, *-1, _
    doubleValue,   // ,3.14 (text kept in str)
    boolean,       // #t / #f
    bigNumber,     // (12345678901234567890 (digits kept in str)
    verbatim,      // =15 txt:Some string (str holds the text after "txt:", format the three letters)
    map,           // %N: 2N elements, key then value
    set,           // ~N
    push,          // >N
  };

  Type type = Type::null;
  std::array<char, 3> format{};  // verbatim strings only
  bool boolean = false;
  std::string str;
  int64_t integer = 0;
  double number = 0;
  std::vector<Reply> elements;

  bool isError() const { return type == Type::error; }
  bool isNull() const { return type == Type::null; }
  // Simple, bulk and verbatim strings carry text.
  bool isString() const {
    return type == Type::simpleString || type == Type::bulkString || type == Type::verbatim;
  }
};

}  // namespace redis
