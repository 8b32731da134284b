/*
 * Fills in the http::Response for the handlers: writeJson takes over a body built for one request,
 * writeSharedJson hands on one kept for many, and writeRegistryError sends a refusal's message
 * with the status from statusFor.
 */
#include "api/responses.h"

namespace velquor {
namespace {

// The one place where a kind of refusal becomes an HTTP status.
int statusFor(RegistryError::Kind kind) {
  switch (kind) {
    case RegistryError::Kind::peerLimit: return 409;
    case RegistryError::Kind::notFound: return 404;
  }
  // Reached only by a kind without a case above; with no default label, a compiler can warn when
  // one is added.
  return 500;
}

}  // namespace

void writeJson(http::Response& response, int status, std::string json, const char* contentType) {
  if (contentType != nullptr) response.setHeader("Content-Type", contentType);
  response.status = status;
  json.push_back('\n');
  response.body = std::move(json);
}

void writeSharedJson(http::Response& response, int status, Encoding body, const char* contentType) {
  if (contentType != nullptr) response.setHeader("Content-Type", contentType);
  response.status = status;
  response.sharedBody = std::move(body);
}

void writeRegistryError(http::Response& response, const RegistryError& error) {
  http::writeError(response, statusFor(error.kind), error.message);
}

}  // namespace velquor
