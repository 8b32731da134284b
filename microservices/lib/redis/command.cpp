/*
 * Both overloads share one template that writes each argument's byte length ahead of its raw
 * bytes, so nothing needs escaping.
 */
#include "redis/command.h"

#include <fmt/format.h>

namespace redis {
namespace {

// {"get", "k"} becomes "*2\r\n$3\r\nget\r\n$1\r\nk\r\n".
template <class Range>
void append(std::string& out, const Range& args) {
  fmt::format_to(std::back_inserter(out), "*{}\r\n", args.size());
  for (std::string_view arg : args) {
    fmt::format_to(std::back_inserter(out), "${}\r\n", arg.size());
    out.append(arg);
    out.append("\r\n");
  }
}

}  // namespace

void appendCommand(std::string& out, const std::vector<std::string>& args) { append(out, args); }

void appendCommand(std::string& out, std::initializer_list<std::string_view> args) {
  append(out, args);
}

}  // namespace redis
