#pragma once
// RequestParser: Beast's HTTP/1 request parser feeding straight into an http::Request, so that a
// connection reuses one Request (and its string capacity) for all of its requests and no
// intermediate field container is built. One parser per request; not shared between threads.

#include <boost/beast/http/basic_parser.hpp>

#include "http/request.h"

namespace http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  static constexpr uint32_t kHeaderLimit = 8 * 1024;
  static constexpr uint64_t kBodyLimit = 1024 * 1024;

  // Clears `request` and fills it while parsing.
  explicit RequestParser(Request& request);

  int version() const { return version_; }
  // The request carried "Expect: 100-continue".
  bool expectsContinue() const { return expectsContinue_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  int version_ = 11;
  bool expectsContinue_ = false;
};

}  // namespace http
