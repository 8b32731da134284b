/*
 * Serves the peer counts per subnet: subnetsHandler takes the counts from the registry by value,
 * and subnetsJson then writes them out in the map's own order.
 */
#include "api/subnet_handlers.h"

#include "api/responses.h"
#include "json/writer.h"

namespace velquor {

std::string subnetsJson(const SubnetCounts& counts) {
  std::string out;
  json::Writer writer(out);
  writer.beginObject();
  for (const auto& [id, count] : counts) {
    writer.key(id);
    writer.beginObject();
    writer.key("connected");
    writer.integer(count.connected);
    writer.key("total");
    writer.integer(count.total);
    writer.key("validators");
    writer.integer(count.validators);
    writer.endObject();
  }
  writer.endObject();
  out.push_back('\n');
  return out;
}

http::Handler subnetsHandler(const PeerRegistry& registry) {
  return [&registry](const http::Request&, http::Response& response) {
    const SubnetCounts counts = registry.subnetCounts();
    response.setHeader("Content-Type", kJsonContentType);
    response.status = 200;
    // The body already ends with its line feed, so it does not go through writeJson, which would
    // add a second one.
    response.body = subnetsJson(counts);
  };
}

}  // namespace velquor
