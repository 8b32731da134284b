#pragma once
// RequestReader: assembles one request from bytes as they arrive, however the client splits them,
// and holds every part of it to its limit over all the pieces it came in: the header block to
// 8 KiB, each chunk-size line to 4 KiB, the trailer block to 8 KiB, the body to 1 MiB (the limits
// of RequestParser). The bytes it leaves unconsumed are always an unfinished piece within those
// limits, so a connection's buffer never holds more than one read beyond them. Keeps Beast's
// contract on every split of the bytes: what the parser left unconsumed is presented again,
// unchanged, with what followed it, and never in a shape its checks do not expect. Knows no
// sockets; one reader per request, not shared between threads.

#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"

namespace http {

class RequestReader {
 public:
  enum class Progress {
    needMore,        // feed again once more bytes have arrived
    headerComplete,  // the header is in; feed the rest for the body
    complete,
    headerTooLarge,
    chunkLineTooLong,
    trailerTooLarge,
    bodyTooLarge,
    malformed,
  };

  // Clears `request` and fills it while reading.
  explicit RequestReader(Request& request);

  // Reads what it can from `bytes`: what earlier calls left unconsumed followed by the bytes that
  // arrived since. Sets `consumed` to the number of leading bytes used up. Returns
  // headerComplete once, when the header ends and the body is still to come. Any answer other
  // than needMore and headerComplete is final.
  Progress feed(std::string_view bytes, size_t& consumed);

  bool headerComplete() const { return parser_.is_header_done(); }
  bool complete() const { return parser_.is_done(); }
  int version() const { return parser_.version(); }
  bool keepAlive() const { return parser_.keep_alive(); }
  bool expectsContinue() const { return parser_.expectsContinue(); }

 private:
  Progress failure(const boost::beast::error_code& ec) const;

  RequestParser parser_;
  size_t headerBytes_ = 0;  // consumed so far while the header was unfinished
  // The last call left a piece of chunked framing unconsumed, which the parser has looked at.
  bool framingPending_ = false;
};

}  // namespace http
