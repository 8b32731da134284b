/*
 * Reads the token file into scope and digest pairs. readTokenFile() loads the text under a size
 * limit and puts the path in front of any fault; parseTokenFile() walks the lines, strips comments
 * and blanks, and passes what remains to parseLine(). The first fault ends the parse, so a caller
 * gets the whole list or none of it. Text without entries gives an empty list, not a fault.
 */
#include "access/token_file.h"

#include <cstring>

#include <fmt/format.h>

#include "base/file_text.h"

namespace velquor {
namespace {

// The carriage return is here so that files with CRLF line ends parse alike.
constexpr std::string_view kBlank = " \t\r";
constexpr std::string_view kDigestPrefix = "sha256:";
// The message for a file that is too large spells this limit out as 1 MiB; change both together.
constexpr size_t kMaxFileBytes = 1024 * 1024;

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On false the digest may be partly written, so the caller must discard it.
bool parseDigest(std::string_view text, TokenDigest& digest) {
  if (!text.starts_with(kDigestPrefix)) return false;
  text.remove_prefix(kDigestPrefix.size());
  if (text.size() != 2 * digest.size()) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make a byte, high one first: `0F` gives 0 * 16 + 15 = 15.
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// One line without its comment, already trimmed and not empty.
base::Result<TokenEntry> parseLine(std::string_view line) {
  const size_t gap = line.find_first_of(kBlank);
  if (gap == std::string_view::npos) {
    return base::Error{"expected `<scope> sha256:<64 hex digits>`"};
  }
  const std::string_view scopeText = line.substr(0, gap);
  TokenEntry entry{};
  if (scopeText == "read") {
    entry.scope = Scope::read;
  } else if (scopeText == "write") {
    entry.scope = Scope::write;
  } else {
    return base::Error{"the scope must be `read` or `write`"};
  }
  // Everything after the scope is taken as the digest, so a third field makes it too long and is
  // refused.
  if (!parseDigest(trimmed(line.substr(gap)), entry.digest)) {
    return base::Error{"expected `sha256:` and 64 hex digits after the scope"};
  }
  return entry;
}

}  // namespace

base::Result<std::vector<TokenEntry>> parseTokenFile(std::string_view text) {
  std::vector<TokenEntry> entries;
  size_t lineNumber = 0;
  while (!text.empty()) {
    // Counted before blank and comment lines are skipped, so the number matches the line in an
    // editor.
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Cut at the `#` before trimming, so that blanks in front of a comment go as well.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    auto entry = parseLine(line);
    if (!entry) return base::Error{fmt::format("line {}: {}", lineNumber, entry.error())};
    entries.push_back(entry.value());
  }
  return entries;
}

base::Result<std::vector<TokenEntry>> readTokenFile(const std::string& path) {
  auto text = base::readFileText(path, kMaxFileBytes);
  if (!text) {
    const base::FileTextError& fault = text.error();
    switch (fault.step) {
      case base::FileTextError::Step::open:
        return base::Error{fmt::format("API_TOKENS_FILE {}: cannot open: {}", path,
                                       std::strerror(fault.error))};
      case base::FileTextError::Step::read:
        return base::Error{fmt::format("API_TOKENS_FILE {}: cannot read: {}", path,
                                       std::strerror(fault.error))};
      case base::FileTextError::Step::tooLarge:
        return base::Error{fmt::format("API_TOKENS_FILE {}: larger than 1 MiB", path)};
    }
  }
  auto entries = parseTokenFile(*text);
  if (!entries) return base::Error{fmt::format("API_TOKENS_FILE {}: {}", path, entries.error())};
  return entries;
}

}  // namespace velquor
