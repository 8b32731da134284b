#include "redis/url_secret.h"

#include <fmt/format.h>

#include <algorithm>

#include "redis/url_option_text.h"

namespace redis::urlparse {
namespace {

// Options whose values are secrets: never quoted in an error text.
constexpr std::string_view kSecretOptions[] = {"sentinel_password"};

// Calls `visit(value)` for the value of every secret option in the query of `text`, the query
// being the first "?" at or after `from` up to a "#".
template <typename Visit>
void forEachSecretValue(std::string_view text, size_t from, Visit visit) {
  size_t begin = text.find('?', from);
  if (begin == std::string_view::npos) return;
  std::string_view query = text.substr(begin + 1);
  query = query.substr(0, std::min(query.find('#'), query.size()));
  while (!query.empty()) {
    size_t amp = std::min(query.find('&'), query.size());
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(std::min(amp + 1, query.size()));
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name = formDecode(pair.substr(0, equals));
    for (std::string_view secret : kSecretOptions) {
      if (name == secret) visit(pair.substr(equals + 1));
    }
  }
}

// `text` (a URL whose user information is masked already) with the value of every secret option
// shown as "xxxxx".
std::string maskQuerySecrets(std::string text) {
  size_t scheme = text.find("://");
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
  forEachSecretValue(
      text, scheme == std::string::npos ? 0 : scheme + 3, [&](std::string_view value) {
        if (!value.empty()) {
          spans.emplace_back(static_cast<size_t>(value.data() - text.data()), value.size());
        }
      });
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    text.replace(it->first, it->second, "xxxxx");
  }
  return text;
}

}  // namespace

UserInfoSpan::UserInfoSpan(std::string_view url) : base_(url.data()) {
  size_t scheme = url.find("://");
  size_t last = url.rfind('@');
  size_t queryFrom = last != std::string_view::npos     ? last
                     : scheme == std::string_view::npos ? 0
                                                        : scheme + 3;
  forEachSecretValue(url, queryFrom, [&](std::string_view value) {
    size_t begin = static_cast<size_t>(value.data() - base_);
    optionSecrets_.emplace_back(begin, begin + value.size());
  });
  size_t start = url.find("://");
  size_t at = url.rfind('@');
  if (start == std::string_view::npos || at == std::string_view::npos || at < start + 3) return;
  begin_ = start + 3;
  end_ = at;
}

bool UserInfoSpan::inSecretOption(std::string_view part) const {
  if (part.data() < base_) return false;
  size_t from = static_cast<size_t>(part.data() - base_);
  for (auto [begin, end] : optionSecrets_) {
    if (from < end && from + part.size() > begin) return true;
  }
  return false;
}

bool UserInfoSpan::overlaps(std::string_view part) const {
  if (begin_ == end_ || part.data() < base_) return false;
  size_t from = static_cast<size_t>(part.data() - base_);
  return from < end_ && from + part.size() > begin_;
}

std::string UserInfoSpan::redact(std::string_view url, bool whole) const {
  return maskQuerySecrets(redactUserinfo(url, whole));
}

std::string UserInfoSpan::redactUserinfo(std::string_view url, bool whole) const {
  if (begin_ == end_ || end_ >= url.size()) return std::string(url);
  std::string_view span = url.substr(begin_, end_ - begin_);
  size_t keep = 0;
  if (!whole && span.find_first_of("/?#@") == std::string_view::npos) {
    size_t colon = span.find(':');
    if (colon == std::string_view::npos) return std::string(url);  // a user name, no password
    keep = colon + 1;
  }
  std::string out(url.substr(0, begin_ + keep));
  out += "xxxxx";
  out += url.substr(end_);
  return out;
}

base::Error syntaxError(const UserInfoSpan& secret, std::string_view url, std::string_view fault) {
  return base::Error{fmt::format("parse {}: {}", quote(secret.redact(url)), fault)};
}

// The fault of a URL whose user information the grammar cannot read, named without quoting any of
// that information.
base::Error invalidUserinfo(const UserInfoSpan& secret, std::string_view url) {
  return base::Error{
      fmt::format("parse {}: net/url: invalid userinfo", quote(secret.redact(url, true)))};
}

// A fault found in `part` of the URL: described as such, unless `part` lies in the user
// information.
base::Error faultIn(const UserInfoSpan& secret, std::string_view url, std::string_view part,
                    std::string_view fault) {
  if (secret.overlaps(part)) return invalidUserinfo(secret, url);
  if (secret.inSecretOption(part)) {
    return syntaxError(secret, url, "net/url: invalid value of a secret option");
  }
  return syntaxError(secret, url, fault);
}

}  // namespace redis::urlparse
