#pragma once
// Wire form of a Response: the status line and header block that the server writes in front of the
// body. The body itself is sent from the Response without copying. Pure functions; thread-safe.

#include <string>

#include "http/response.h"

namespace http {

struct ResponseFraming {
  bool headRequest = false;   // answer to HEAD: Content-Length stays, the body is not sent
  bool close = false;         // "Connection: close"
  bool keepAliveHttp10 = false;  // an HTTP/1.0 client asked to keep the connection
  bool streamed = false;      // a streamed body: no Content-Length, it ends with the connection
};

// Replaces `out` with the status line and header block (ending with the empty line). Framing
// fields the handler set (Content-Length, Transfer-Encoding, Connection) are replaced by the
// server's own; CR and LF inside header names or values are turned into spaces.
void writeResponseHead(const Response& response, const ResponseFraming& framing, std::string& out);

// Whether the body of `response` goes on the wire for this framing.
bool sendsBody(const Response& response, const ResponseFraming& framing);

}  // namespace http
