#pragma once
// The /metrics handler: serves the process-wide registry in the format that the scraper's Accept
// header asks for, gzip-compressed when its Accept-Encoding allows. Building it registers the
// handler's own scrape counter and in-flight gauge. A scrape takes no service lock.

#include "http/server.h"

namespace velquor {

http::Handler makeMetricsHandler();

}  // namespace velquor
