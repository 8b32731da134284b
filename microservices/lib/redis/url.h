#pragma once
// Redis URL parsing: redis://[user[:password]@]host[:port][/db][?option=value...], the same with
// rediss (TLS) and unix://[user[:password]@]/path/to.sock[?option=value...]. Gives the client
// settings or the description of the first fault; a description never contains the password.
// Pure function, safe from any thread.

#include <string_view>

#include "base/result.h"
#include "redis/options.h"

namespace redis {

// Loopback host used when a URL names none.
inline constexpr std::string_view kDefaultHost = "localhost";

base::Result<Options> parseUrl(std::string_view url);

}  // namespace redis
