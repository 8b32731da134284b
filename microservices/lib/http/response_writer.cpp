/*
 * Turns a response into the bytes of its status line and header block, and tells whether body
 * bytes should follow. The caller's framing decides about the connection and streaming, while the
 * status decides whether a length is announced. Handler fields come first, then the ones generated
 * here.
 */
#include "http/response_writer.h"

#include <ostream>  // needed by Beast's string_view before status.hpp

#include <boost/beast/http/status.hpp>

#include <charconv>
#include <ctime>

#include "http/ascii.h"

namespace http {
namespace {

bool bodyAllowed(int status) { return !(status < 200 || status == 204 || status == 304); }

// Handler copies of these fields are dropped, so they cannot contradict the framing written here.
bool isFramingField(std::string_view name) {
  return equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Transfer-Encoding") ||
         equalsIgnoreCase(name, "Connection");
}

// A CR or LF would end the field early and begin another, so each becomes a space: "a\r\nb" is
// written as "a", two spaces, "b".
void appendSafe(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

void appendNumber(std::string& out, uint64_t value) {
  // The largest uint64_t has 20 digits, so the conversion always fits.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The Date field value, formatted once per second per thread.
std::string_view currentDate() {
  // Being per thread, the cache needs no lock; the returned view points into it, so a later call
  // on the same thread may overwrite the text.
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[40];
  thread_local size_t cachedLength = 0;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    cachedLength = std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cachedSecond = now;
  }
  return {cached, cachedLength};
}

}  // namespace

bool sendsBody(const Response& response, const ResponseFraming& framing) {
  return !framing.headRequest && bodyAllowed(response.status) && !response.bodyBytes().empty();
}

void writeResponseHead(const Response& response, const ResponseFraming& framing, std::string& out) {
  out.clear();
  out.append("HTTP/1.1 ");
  // The status line needs three digits, so 42 or 1000 goes out as 500.
  int status = (response.status >= 100 && response.status <= 999) ? response.status : 500;
  appendNumber(out, static_cast<uint64_t>(status));
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // A code Beast has no phrase for, such as 799, gives "HTTP/1.1 799 status code 799".
  if (reason == "<unknown-status>") {
    out.append("status code ");
    appendNumber(out, static_cast<uint64_t>(status));
  } else {
    out.append(reason.data(), reason.size());
  }
  out.append("\r\n");

  bool hasContentType = false;
  for (const auto& [name, value] : response.headers) {
    if (isFramingField(name)) continue;
    if (equalsIgnoreCase(name, "Content-Type")) hasContentType = true;
    appendSafe(out, name);
    out.append(": ");
    appendSafe(out, value);
    out.append("\r\n");
  }
  // HEAD is not tested here, so its answer still states the length of the body it omits. An empty
  // body gives "Content-Length: 0".
  if (bodyAllowed(status) && !framing.streamed) {
    if (!response.bodyBytes().empty() && !hasContentType) {
      out.append("Content-Type: text/plain; charset=utf-8\r\n");
    }
    out.append("Content-Length: ");
    appendNumber(out, response.bodyBytes().size());
    out.append("\r\n");
  }
  out.append("Date: ");
  out.append(currentDate());
  out.append("\r\n");
  if (framing.close) {
    out.append("Connection: close\r\n");
  } else if (framing.keepAliveHttp10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

}  // namespace http
