#pragma once
// ScrapeHandler: answers a Prometheus scrape of a registry. It gathers the registry, picks the
// format from the Accept header and gzip from Accept-Encoding, and counts itself in two metrics
// it registers with that registry when built: promhttp_metric_handler_requests_total (by "code";
// the series "200", "500" and "503" exist from the start at 0) and
// promhttp_metric_handler_requests_in_flight. A failed gather is answered 500 in plain text.
// Thread-safe: serve() may run on any number of threads at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "prom/counter_vec.h"
#include "prom/gauge.h"
#include "prom/registry.h"

namespace prom {

class ScrapeHandler {
 public:
  // Registers the handler's own metrics; a refused registration (they are registered already)
  // throws std::runtime_error with the registry's message.
  explicit ScrapeHandler(Registry& registry);

  struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // One scrape; the arguments are the first occurrences of the two headers, if any.
  Answer serve(std::optional<std::string_view> accept, std::optional<std::string_view> acceptEncoding);

 private:
  Answer render(std::optional<std::string_view> accept, std::optional<std::string_view> acceptEncoding) const;

  Registry& registry_;
  std::shared_ptr<CounterVec> requests_;
  std::shared_ptr<Gauge> inFlight_;
};

}  // namespace prom
