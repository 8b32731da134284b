#pragma once
// Request: one HTTP request as the server hands it to a handler: method, target split into the raw
// (still escaped) path and the raw query, the header fields in arrival order, the whole body, the
// address of the client, and the path variables that the router fills in. Plain data; not shared
// between threads.

#include <boost/asio/ip/address.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct Request {
  std::string method;
  std::string target;            // as received on the request line
  std::string path;              // raw, percent-escapes not resolved
  std::string query;             // raw, without the "?"
  bool hasQuery = false;         // the target held a "?" (possibly followed by nothing)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The address the connection comes from (unspecified when the socket could not tell).
  boost::asio::ip::address clientAddress;
  // Filled by the router for the handler that serves the request.
  std::map<std::string, std::string> pathVars;

  // The value of the first header field named `name` (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace http
