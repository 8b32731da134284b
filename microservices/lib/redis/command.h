#pragma once
// Commands in the form a Redis server reads them: an array of bulk strings. Pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace redis {

// Appends one command, its arguments taken byte for byte.
void appendCommand(std::string& out, const std::vector<std::string>& args);
void appendCommand(std::string& out, std::initializer_list<std::string_view> args);

}  // namespace redis
