#include "http/request_parser.h"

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

void RequestParser::on_field_impl(field, string_view nameText, string_view value, error_code&) {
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

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace http
