#pragma once
// The whole text of a file that a setting names (the API tokens, the listener's certificates),
// read at once with a bound on its size.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace base {

struct FileTextError {
  enum class Step { open, read, tooLarge };
  Step step;
  int error = 0;  // errno of the open or read that failed
};

// The file's bytes; fails when it cannot be opened or read, or once it holds more than `maxBytes`.
Result<std::string, FileTextError> readFileText(const std::string& path, size_t maxBytes);

}  // namespace base
