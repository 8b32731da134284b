#pragma once
// The query options of a Redis URL ("?pool_size=10&dial_timeout=1m30s"): each read into the
// client settings with its own text rules (see url_option_text.h); an option given twice takes its
// last value, an unknown option is a fault, and a fault in an option that lies in the user
// information (a password holding "?") names that instead of quoting it. Used by the URL parser
// only; pure functions.

#include <boost/url/url_view.hpp>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "redis/options.h"
#include "redis/url_secret.h"

namespace redis::urlparse {

// Reads the options of `url` (parsed from `text`) into `options`, whose topology is set already
// (the sentinel options are read on Sentinel only). The first fault, if any.
std::optional<base::Error> readQuery(const boost::urls::url_view& url, const UserInfoSpan& secret,
                                     std::string_view text, Options& options);

}  // namespace redis::urlparse
