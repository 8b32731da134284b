/*
 * Edits a response in place: header replacement, deferral and error answers all change the
 * caller's object.
 */
#include "http/response.h"

#include <algorithm>

#include "http/ascii.h"

namespace http {

void Response::removeHeader(std::string_view name) {
  std::erase_if(headers, [&](const auto& field) { return equalsIgnoreCase(field.first, name); });
}

void Response::setHeader(std::string name, std::string value) {
  // Must run before `name` is moved from; the new field goes to the end of the list.
  removeHeader(name);
  headers.emplace_back(std::move(name), std::move(value));
}

DeferredAnswer Response::defer() {
  // The response and the returned handle share this one state object.
  deferred = std::make_shared<DeferredState>();
  return DeferredAnswer(deferred);
}

void writeError(Response& response, int status, std::string_view message) {
  response.removeHeader("Content-Length");
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  response.setHeader("X-Content-Type-Options", "nosniff");
  response.status = status;
  // A shared body left set would be sent instead of the message.
  response.sharedBody.reset();
  response.body.assign(message);
  response.body.push_back('\n');
}

}  // namespace http
