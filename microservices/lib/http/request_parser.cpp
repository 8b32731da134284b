#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>

#include "http/ascii.h"

namespace http {

RequestParser::RequestParser(Request& request) : request_(request) {
  header_limit(kHeaderLimit);
  body_limit(kBodyLimit);
  request_.method.clear();
  request_.target.clear();
  request_.path.clear();
  request_.query.clear();
  request_.hasQuery = false;
  request_.headers.clear();
  request_.body.clear();
  request_.pathVars.clear();
}

void RequestParser::on_request_impl(verb, string_view methodText, string_view target, int version,
                                    error_code&) {
  version_ = version;
  request_.method.assign(methodText.data(), methodText.size());
  request_.target.assign(target.data(), target.size());

  // Origin form "/path?query"; for the absolute form "http://host/path?query" the scheme and
  // authority are skipped.
  std::string_view rest(target.data(), target.size());
  if (!rest.starts_with('/')) {
    size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) {
      size_t pathStart = rest.find_first_of("/?", scheme + 3);
      rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
  }
  size_t question = rest.find('?');
  request_.path.assign(rest.substr(0, question));
  if (question != std::string_view::npos) {
    request_.hasQuery = true;
    request_.query.assign(rest.substr(question + 1));
  }
}

size_t RequestParser::feed(std::string_view bytes, error_code& ec) {
  feedStart_ = bytes.data();
  trailerStart_ = nullptr;
  size_t used = put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  // Beast finishes a chunked request in the same call that reads its trailer block, which then
  // ends where the consumed bytes end.
  if (!ec && trailerStart_ != nullptr && is_done() &&
      static_cast<size_t>(bytes.data() + used - trailerStart_) > kTrailerLimit) {
    overrun_ = Overrun::trailer;
    ec = boost::beast::http::error::bad_chunk;
  }
  feedStart_ = nullptr;
  trailerStart_ = nullptr;
  return used;
}

void RequestParser::on_field_impl(field, string_view nameText, string_view value, error_code&) {
  if (is_header_done()) return;  // a trailer field
  request_.headers.emplace_back(std::string(nameText.data(), nameText.size()),
                                std::string(value.data(), value.size()));
  if (equalsIgnoreCase(std::string_view(nameText.data(), nameText.size()), "Expect") &&
      equalsIgnoreCase(std::string_view(value.data(), value.size()), "100-continue")) {
    expectsContinue_ = true;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& contentLength,
                                      error_code&) {
  // The body limit has been checked against a declared length already.
  if (contentLength) request_.body.reserve(static_cast<size_t>(*contentLength));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, string_view extensions,
                                         error_code& ec) {
  // The line holds the size digits right before the extensions; it begins after the previous
  // line end or at the start of the bytes fed, since Beast keeps an unfinished line unconsumed.
  const char* lineEnd = extensions.data() + extensions.size();
  const char* lineStart = extensions.data();
  while (lineStart > feedStart_ && isHexDigit(lineStart[-1])) --lineStart;
  if (static_cast<size_t>(lineEnd - lineStart) > kChunkLineLimit) {
    overrun_ = Overrun::chunkLine;
    ec = boost::beast::http::error::bad_chunk;
    return;
  }
  if (size == 0) trailerStart_ = lineEnd + 2;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace http
