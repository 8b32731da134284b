#pragma once
// Redis URL parsing: redis://[user[:password]@]host[:port][/db][?option=value...], the same with
// rediss (TLS) and unix://[user[:password]@]/path/to.sock[?option=value...]; for Sentinel
// redis+sentinel://[user[:password]@]host[:port][,host[:port]...]/master_name[/db][?option=value...]
// (the hosts are sentinels, port 26379 by default; the credentials are the servers'; the options
// sentinel_username and sentinel_password are the sentinels'), for Cluster
// redis+cluster://[user[:password]@]host[:port][,host[:port]...][?option=value...] (seed nodes,
// database 0 only), and both with "rediss+" for TLS. Gives the client settings or the description of
// the first fault; a description never contains the password nor the sentinel password.
// Pure function, safe from any thread.

#include <string_view>

#include "base/result.h"
#include "redis/options.h"

namespace redis {

// Loopback host used when a URL names none.
inline constexpr std::string_view kDefaultHost = "localhost";

base::Result<Options> parseUrl(std::string_view url);

}  // namespace redis
