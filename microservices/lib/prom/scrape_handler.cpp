#include "prom/scrape_handler.h"

#include <stdexcept>

#include "prom/gzip.h"
#include "prom/negotiation.h"
#include "prom/proto_encoder.h"
#include "prom/text_encoder.h"

namespace prom {
namespace {

std::string codeLabel(int status) { return status >= 100 && status <= 599 ? std::to_string(status) : "unknown"; }

void registerOrThrow(Registry& registry, std::shared_ptr<Collector> collector) {
  if (auto status = registry.registerCollector(std::move(collector)); !status.ok()) {
    throw std::runtime_error(status.error());
  }
}

}  // namespace

ScrapeHandler::ScrapeHandler(Registry& registry)
    : registry_(registry),
      requests_(std::make_shared<CounterVec>(
          Descriptor{"promhttp_metric_handler_requests_total", "Total number of scrapes by HTTP status code."},
          std::vector<std::string>{"code"})),
      inFlight_(std::make_shared<Gauge>(
          Descriptor{"promhttp_metric_handler_requests_in_flight", "Current number of scrapes being served."})) {
  for (const char* code : {"200", "500", "503"}) requests_->withLabelValues({code});
  registerOrThrow(registry_, requests_);
  registerOrThrow(registry_, inFlight_);
}

ScrapeHandler::Answer ScrapeHandler::serve(std::optional<std::string_view> accept,
                                           std::optional<std::string_view> acceptEncoding) {
  inFlight_->inc();
  Answer answer;
  try {
    answer = render(accept, acceptEncoding);
  } catch (...) {
    inFlight_->dec();
    throw;
  }
  inFlight_->dec();
  requests_->withLabelValues({codeLabel(answer.status)}).inc();
  return answer;
}

ScrapeHandler::Answer ScrapeHandler::render(std::optional<std::string_view> accept,
                                            std::optional<std::string_view> acceptEncoding) const {
  auto gathered = registry_.gather();
  if (!gathered.ok()) {
    return {500,
            {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
            "An error has occurred while serving metrics:\n\n" + gathered.error() + "\n"};
  }
  Format format = negotiateFormat(accept);
  Answer answer;
  answer.headers.emplace_back("Content-Type", std::string(contentType(format)));
  for (const auto& family : gathered.value()) {
    switch (format) {
      case Format::text: appendText(answer.body, family); break;
      case Format::protoDelimited: appendDelimited(answer.body, family); break;
      case Format::protoText: appendProtoText(answer.body, family); break;
      case Format::protoCompactText: appendProtoCompactText(answer.body, family); break;
    }
  }
  if (acceptsGzip(acceptEncoding)) {
    answer.headers.emplace_back("Content-Encoding", "gzip");
    answer.body = gzipCompress(answer.body);
  }
  return answer;
}

}  // namespace prom
