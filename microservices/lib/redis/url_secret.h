#pragma once
// The secrets of a Redis URL (its user information and the values of secret query options) and
// the error texts that quote the URL with them masked, so that no fault found while parsing ever
// shows a password. Used by the URL parser only; pure functions and a view type.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace redis::urlparse {

// Where a URL may carry user information: from "://" to the last "@". A password may hold "/", "?",
// "#" and "@" unescaped, which ends the URL grammar's user information early, so error texts mask
// this whole span rather than what the grammar takes for the user information. It also knows
// where the values of secret query options (sentinel_password) stand. A view: the URL text must
// outlive it.
class UserInfoSpan {
 public:
  explicit UserInfoSpan(std::string_view url);

  // True when `part`, a view into the URL, shares a byte with the value of a secret option.
  bool inSecretOption(std::string_view part) const;

  // True when `part`, a view into the URL, shares a byte with the span.
  bool overlaps(std::string_view part) const;

  // `url` (the parsed text, or a prefix of it) as an error text may quote it. User information that
  // the grammar reads as such (no "/", "?", "#" or second "@") keeps its user name and shows the
  // password as "xxxxx"; anything else before the last "@" is shown as "xxxxx" whole; the values
  // of secret options are shown as "xxxxx". `whole` masks the whole span in any case.
  std::string redact(std::string_view url, bool whole = false) const;

 private:
  std::string redactUserinfo(std::string_view url, bool whole) const;

  const char* base_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<std::pair<size_t, size_t>> optionSecrets_;  // [begin, end) of secret option values
};

// "parse \"<url, masked>\": <fault>".
base::Error syntaxError(const UserInfoSpan& secret, std::string_view url, std::string_view fault);

// The fault of a URL whose user information the grammar cannot read, named without quoting any of
// that information.
base::Error invalidUserinfo(const UserInfoSpan& secret, std::string_view url);

// A fault found in `part` of the URL: described as such, unless `part` lies in the user
// information or in the value of a secret option.
base::Error faultIn(const UserInfoSpan& secret, std::string_view url, std::string_view part,
                    std::string_view fault);

}  // namespace redis::urlparse
