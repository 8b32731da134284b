/*
 * Adapts the Prometheus scrape handler to the HTTP layer, passing two request headers in and
 * moving the answer out.
 */
#include "metrics/metrics_handler.h"

#include <memory>

#include "prom/scrape_handler.h"

namespace velquor {

http::Handler metricsHandler(prom::Registry& registry) {
  // Shared, so that copies of the returned handler use one scrape handler.
  auto scrape = std::make_shared<prom::ScrapeHandler>(registry);
  return [scrape](const http::Request& request, http::Response& response) {
    auto answer = scrape->serve(request.header("Accept"), request.header("Accept-Encoding"));
    response.status = answer.status;
    for (auto& [name, value] : answer.headers) response.setHeader(name, std::move(value));
    response.body = std::move(answer.body);
  };
}

}  // namespace velquor
