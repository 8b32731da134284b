#pragma once
// RequestParser: Beast's HTTP/1 request parser feeding straight into an http::Request, so that a
// connection reuses one Request (and its string capacity) for all of its requests and no
// intermediate field container is built. Fields of the trailer block after the last chunk are
// checked and dropped, never added to the request's headers. It also bounds what Beast leaves
// unbounded for a chunk-size line and the trailer block when they arrive complete in one piece;
// RequestReader bounds the same parts while they are still arriving. One parser per request; not
// shared between threads.

#include <boost/beast/http/basic_parser.hpp>

#include <string_view>

#include "http/request.h"

namespace http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // The request line and header fields with their line ends and the closing empty line.
  static constexpr uint32_t kHeaderLimit = 8 * 1024;
  static constexpr uint64_t kBodyLimit = 1024 * 1024;
  // A chunk-size line: the size digits and the extensions, without its line end.
  static constexpr size_t kChunkLineLimit = 4 * 1024;
  // The trailer fields after the last chunk with their line ends and the closing empty line.
  static constexpr size_t kTrailerLimit = 8 * 1024;

  using error_code = boost::beast::error_code;

  // Which of the two limits above a request broke (put() then fails with a Beast chunk error).
  enum class Overrun { none, chunkLine, trailer };

  // Clears `request` and fills it while parsing.
  explicit RequestParser(Request& request);

  // put() for bytes in one contiguous piece, which the limit checks need to see.
  size_t feed(std::string_view bytes, error_code& ec);

  int version() const { return version_; }
  // The request carried "Expect: 100-continue".
  bool expectsContinue() const { return expectsContinue_; }
  Overrun overrun() const { return overrun_; }

 private:
  using string_view = boost::beast::string_view;
  using field = boost::beast::http::field;
  using verb = boost::beast::http::verb;

  void on_request_impl(verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(field name, string_view nameText, string_view value, error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& contentLength, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  int version_ = 11;
  bool expectsContinue_ = false;
  Overrun overrun_ = Overrun::none;
  // Valid during feed(): where the bytes begin, and where the trailer block begins once the last
  // chunk's line has been parsed.
  const char* feedStart_ = nullptr;
  const char* trailerStart_ = nullptr;
};

}  // namespace http
