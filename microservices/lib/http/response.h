#pragma once
// Response: what a handler answers. The server frames it: Content-Length, a Content-Type of
// "text/plain; charset=utf-8" when a body carries none, no Content-Type without a body, and the
// Connection header. Plain data; not shared between threads (a deferred answer's handle is).

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/deferred_answer.h"
#include "http/stream.h"

namespace http {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body shared with other answers (one kept for many requests); when set, it is sent in place
  // of `body`.
  std::shared_ptr<const std::string> sharedBody;
  // A streamed body (http/stream.h): when set, `body` and `sharedBody` are ignored and the server
  // hands the connection to this function after the header block.
  StreamFunction stream;
  // Set by defer(): the answer comes later, through the handle (http/deferred_answer.h).
  std::shared_ptr<DeferredState> deferred;

  // Defers the answer: the returned handle finishes it later, from any thread.
  DeferredAnswer defer();

  // The bytes of the body: sharedBody's when set, else body's.
  std::string_view bodyBytes() const { return sharedBody ? std::string_view(*sharedBody) : body; }

  // Replaces every field named `name` (compared without regard to case) with one field.
  void setHeader(std::string name, std::string value);
  // Removes every field named `name` (compared without regard to case).
  void removeHeader(std::string_view name);
};

// Turns `response` into an error answer: status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", no Content-Length, body = message plus a line feed.
void writeError(Response& response, int status, std::string_view message);

}  // namespace http
