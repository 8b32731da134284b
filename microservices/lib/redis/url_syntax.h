#pragma once
// The checks a Redis URL passes before the URL grammar reads it, for faults that the grammar
// library reports only vaguely, lets through or trips on: control characters, characters outside
// the URI grammar, malformed percent escapes, a port that is not a number. Error texts mask the
// URL's secrets (see url_secret.h). Used by the URL parser only; pure functions.

#include <optional>
#include <string_view>

#include "base/result.h"
#include "redis/url_secret.h"

namespace redis::urlparse {

// The hosts of the authority: from "://" (or the last "@" in the authority) to the first "/", "?"
// or "#". A null view when the URL has no "://".
std::string_view hostList(std::string_view url);

// The fault of the URL, if any. `multiHost`: the authority is a comma-separated host list.
// Boost.URL 1.81 asserts on "scheme:" followed by a single character outside the URI grammar;
// see parseUrl for the other cases it trips on.
std::optional<base::Error> checkSyntax(const UserInfoSpan& secret, std::string_view url,
                                       bool multiHost);

// The fault of the character at `at`, which the URI grammar does not allow.
base::Error invalidCharacter(const UserInfoSpan& secret, std::string_view url, size_t at);

}  // namespace redis::urlparse
