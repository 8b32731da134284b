#pragma once
// Test support: a blocking HTTP/1.1 client over one keep-alive loopback connection, sending the
// request target exactly as given (so tests can send unclean paths and raw escapes).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquor::testing {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port);
  ~HttpClient();

  HttpAnswer send(const std::string& method, const std::string& target,
                  const std::string& body = "",
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// The ids of a JSON list body (an array of peer records), in order.
std::vector<std::string> listedIds(const std::string& body);

}  // namespace velquor::testing
