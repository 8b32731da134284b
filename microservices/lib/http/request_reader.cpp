#include "http/request_reader.h"

#include <boost/beast/http/error.hpp>

#include "http/ascii.h"

namespace http {

namespace {

using ParseError = boost::beast::http::error;

// The piece of chunked framing at the front of the bytes the parser left unconsumed: a chunk-size
// line (after the line end of the previous chunk's data) or, once the last chunk's line is
// complete, that line and the trailer block.
struct PendingFraming {
  RequestReader::Progress progress;  // needMore, or the limit the piece breaks
  // Complete: the chunk-size line with its line end (or a CR the parser will refuse), and for the
  // last chunk the trailer block through its closing empty line. The parser takes a complete
  // piece, or fails on it, in one look.
  bool whole;
};

// A chunk-size line whose size digits are all zero: the last chunk.
bool isLastChunkLine(std::string_view line) {
  size_t digits = 0;
  while (digits < line.size() && isHexDigit(line[digits])) ++digits;
  return digits > 0 && line.find_first_not_of('0') >= digits;
}

PendingFraming inspectFraming(std::string_view pending) {
  using Progress = RequestReader::Progress;
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  // The line ends at its first CR, which must be followed by LF; the parser judges one that is not.
  size_t cr = pending.find('\r');
  if (cr == std::string_view::npos || cr + 1 == pending.size()) {
    size_t line = cr == std::string_view::npos ? pending.size() : cr;
    return {line > RequestParser::kChunkLineLimit ? Progress::chunkLineTooLong : Progress::needMore,
            false};
  }
  if (cr > RequestParser::kChunkLineLimit) return {Progress::chunkLineTooLong, true};
  if (pending[cr + 1] != '\n' || !isLastChunkLine(pending.substr(0, cr))) {
    return {Progress::needMore, true};
  }
  // The trailer block ends with an empty line, which may follow the last chunk's line at once.
  const size_t trailerStart = cr + 2;
  const size_t emptyLine = pending.find("\r\n\r\n", cr);
  const bool whole = emptyLine != std::string_view::npos;
  const size_t trailer = (whole ? emptyLine + 4 : pending.size()) - trailerStart;
  return {trailer > RequestParser::kTrailerLimit ? Progress::trailerTooLarge : Progress::needMore,
          whole};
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
  if (framingPending_) {
    // Beast takes a second look at a piece of framing only when it is whole: its look at the last
    // chunk's trailer block assumes the line end of a previous chunk's data in front of it, which
    // a body whose first chunk is the last one does not have.
    PendingFraming framing = inspectFraming(bytes);
    if (framing.progress != Progress::needMore || !framing.whole) return framing.progress;
  }
  consumed = parser_.feed(bytes, ec);
  framingPending_ = false;
  if (ec && ec != ParseError::need_more) return failure(ec);
  if (parser_.is_done()) return Progress::complete;
  // A body of declared length is consumed as it comes, so only chunked framing is left over.
  if (!parser_.chunked() || consumed == bytes.size()) return Progress::needMore;
  framingPending_ = true;
  PendingFraming framing = inspectFraming(bytes.substr(consumed));
  if (framing.progress != Progress::needMore) return framing.progress;
  // The parser leaves a whole piece only for a chunk extension whose quoted string does not close
  // on its line: it reads on past the line end for the closing quote, which can only end in
  // refusing the line.
  return framing.whole ? Progress::malformed : Progress::needMore;
}

}  // namespace http
