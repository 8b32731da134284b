#pragma once
// The /metrics handler: serves `registry` in the format that the scraper's Accept header asks for,
// gzip-compressed when its Accept-Encoding allows. Building it registers the handler's own scrape
// counter and in-flight gauge with that registry, so one registry takes one handler (a second is
// refused with std::runtime_error). A scrape takes no lock of the table.

#include "http/handler.h"
#include "prom/registry.h"

namespace velquor {

http::Handler metricsHandler(prom::Registry& registry);

}  // namespace velquor
