#include "http/request_reader.h"

#include <boost/beast/http/error.hpp>

namespace http {

namespace {

using ParseError = boost::beast::http::error;

// Checks an unfinished piece of chunked framing, which Beast keeps unconsumed until it is whole:
// a chunk-size line (after the line end of the previous chunk's data) or, once the last chunk's
// line is whole, that line and the trailer block so far.
RequestReader::Progress checkPendingFraming(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  size_t lineEnd = pending.find("\r\n");
  if (lineEnd == std::string_view::npos) {
    size_t line = pending.size() - (pending.ends_with('\r') ? 1 : 0);
    return line > RequestParser::kChunkLineLimit ? RequestReader::Progress::chunkLineTooLong
                                                 : RequestReader::Progress::needMore;
  }
  if (lineEnd > RequestParser::kChunkLineLimit) return RequestReader::Progress::chunkLineTooLong;
  if (pending.size() - lineEnd - 2 > RequestParser::kTrailerLimit) {
    return RequestReader::Progress::trailerTooLarge;
  }
  return RequestReader::Progress::needMore;
}

}  // namespace

RequestReader::RequestReader(Request& request) : parser_(request) {}

RequestReader::Progress RequestReader::failure(const boost::beast::error_code& ec) const {
  switch (parser_.overrun()) {
    case RequestParser::Overrun::chunkLine:
      return Progress::chunkLineTooLong;
    case RequestParser::Overrun::trailer:
      return Progress::trailerTooLarge;
    case RequestParser::Overrun::none:
      break;
  }
  if (ec == ParseError::header_limit) return Progress::headerTooLarge;
  if (ec == ParseError::body_limit) return Progress::bodyTooLarge;
  return Progress::malformed;
}

RequestReader::Progress RequestReader::feed(std::string_view bytes, size_t& consumed) {
  boost::beast::error_code ec;
  consumed = 0;
  if (!parser_.is_header_done()) {
    // The header alone first, so that its size is known exactly and "100 Continue" can go out
    // before the body is read.
    parser_.eager(false);
    consumed = parser_.feed(bytes, ec);
    headerBytes_ += consumed;
    if (ec == ParseError::need_more) {
      return headerBytes_ + (bytes.size() - consumed) > RequestParser::kHeaderLimit
                 ? Progress::headerTooLarge
                 : Progress::needMore;
    }
    if (ec) return failure(ec);
    if (headerBytes_ > RequestParser::kHeaderLimit) return Progress::headerTooLarge;
    return parser_.is_done() ? Progress::complete : Progress::headerComplete;
  }

  parser_.eager(true);
  consumed = parser_.feed(bytes, ec);
  if (ec && ec != ParseError::need_more) return failure(ec);
  if (parser_.is_done()) return Progress::complete;
  // A body of declared length is consumed as it comes, so only chunked framing is left over.
  if (parser_.chunked()) return checkPendingFraming(bytes.substr(consumed));
  return Progress::needMore;
}

}  // namespace http
