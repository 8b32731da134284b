#pragma once
// The API token file: one token per line as `<scope> sha256:<64 hex digits>`, the SHA-256 digest
// of the token in hexadecimal (either case), so that the file never holds a token itself. The
// scopes are `read` and `write` (which includes read). `#` starts a comment; blank lines are
// skipped; spaces and tabs around and between the two fields are allowed. A fault names the line
// but never repeats its text, which could be a token pasted by mistake.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velquor {

enum class Scope : uint8_t { read = 1, write = 2 };

using TokenDigest = std::array<unsigned char, 32>;

struct TokenEntry {
  Scope scope;
  TokenDigest digest;
};

// Fails with "line N: ..." for the first malformed line.
base::Result<std::vector<TokenEntry>> parseTokenFile(std::string_view text);

// Reads and parses the file at `path`; fails with "API_TOKENS_FILE <path>: ..." when it cannot be
// read, is larger than 1 MiB, or holds a malformed line.
base::Result<std::vector<TokenEntry>> readTokenFile(const std::string& path);

}  // namespace velquor
