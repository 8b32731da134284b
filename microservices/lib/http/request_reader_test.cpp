#include "http/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace http {
namespace {

using Progress = RequestReader::Progress;

// What reading one request gave, and the most bytes the reader ever left unconsumed.
struct Outcome {
  Progress progress = Progress::needMore;
  Request request;
  size_t maxPending = 0;
};

// Feeds `input` in pieces of `piece` bytes as a connection would: unconsumed bytes stay at the
// front of the buffer and the next piece is appended behind them.
Outcome readInPieces(const std::string& input, size_t piece) {
  Outcome out;
  RequestReader reader(out.request);
  std::string pending;
  size_t offset = 0;
  for (;;) {
    size_t consumed = 0;
    out.progress = reader.feed(pending, consumed);
    pending.erase(0, consumed);
    out.maxPending = std::max(out.maxPending, pending.size());
    if (out.progress == Progress::headerComplete) continue;
    if (out.progress != Progress::needMore || offset == input.size()) return out;
    pending.append(input, offset, piece);
    offset = std::min(input.size(), offset + piece);
  }
}

std::string withHeaderOf(size_t total) {
  std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: ";
  return head + std::string(total - head.size() - 4, 'p') + "\r\n\r\n";
}

// Many short fields, as a client splitting its header into many reads would send them.
std::string withFields(int count) {
  std::string out = "GET / HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < count; ++i) out += "X-Field-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
  return out + "\r\n";
}

std::string chunked(const std::string& chunks) {
  return "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// A trailer block of exactly `total` bytes (one field, its line end and the empty line).
std::string trailerOf(size_t total) { return "X-T: " + std::string(total - 9, 't') + "\r\n\r\n"; }

TEST(RequestReader, HoldsEveryLimitHoweverTheBytesAreSplit) {
  const std::string ext4096 = "1;" + std::string(4094, 'e');  // a chunk-size line of 4096 bytes
  struct Case {
    const char* name;
    std::string input;
    Progress want;
  };
  const Case cases[] = {
      {"header of 8192 bytes", withHeaderOf(8192), Progress::complete},
      {"header of 8193 bytes", withHeaderOf(8193), Progress::headerTooLarge},
      {"100 fields over 8 KiB", withFields(100), Progress::headerTooLarge},
      {"chunk line of 4096 bytes", chunked(ext4096 + "\r\nx\r\n0\r\n\r\n"), Progress::complete},
      {"chunk line of 4097 bytes", chunked(ext4096 + "e\r\nx\r\n0\r\n\r\n"),
       Progress::chunkLineTooLong},
      {"unfinished chunk line over 4 KiB", chunked("1;" + std::string(20000, 'e')),
       Progress::chunkLineTooLong},
      {"leading zeros count", chunked(std::string(4096, '0') + "1\r\nx\r\n0\r\n\r\n"),
       Progress::chunkLineTooLong},
      {"last chunk line over 4 KiB", chunked("1\r\nx\r\n0;" + std::string(4095, 'e') + "\r\n\r\n"),
       Progress::chunkLineTooLong},
      {"trailer block of 8192 bytes", chunked("1\r\nx\r\n0\r\n" + trailerOf(8192)),
       Progress::complete},
      {"trailer block of 8193 bytes", chunked("1\r\nx\r\n0\r\n" + trailerOf(8193)),
       Progress::trailerTooLarge},
      {"unfinished trailer block over 8 KiB",
       chunked("1\r\nx\r\n0\r\n" + std::string(20000, 't')), Progress::trailerTooLarge},
      {"body of 1 MiB + 1 in chunks",
       chunked("80000\r\n" + std::string(0x80000, 'b') + "\r\n80001\r\n" +
               std::string(0x80001, 'b') + "\r\n0\r\n\r\n"),
       Progress::bodyTooLarge},
      {"malformed chunk size", chunked("zz\r\nx\r\n0\r\n\r\n"), Progress::malformed},
      {"malformed request line", "NOT A REQUEST\r\n\r\n", Progress::malformed},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.input.size(), size_t{1}, size_t{7}, size_t{1000}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      Outcome outcome = readInPieces(c.input, piece);
      EXPECT_EQ(outcome.progress, c.want);
      if (piece <= 1000) {
        // What waits for more bytes is one unfinished piece of the request, within its limit.
        EXPECT_LE(outcome.maxPending, RequestParser::kTrailerLimit + piece + 8);
      }
    }
  }
}

// Feeds `input` in the pieces that end at each of `cuts` (ascending) and then the rest.
Outcome readSplitAt(const std::string& input, const std::vector<size_t>& cuts) {
  Outcome out;
  RequestReader reader(out.request);
  std::string pending;
  size_t offset = 0;
  size_t next = 0;
  for (;;) {
    size_t consumed = 0;
    out.progress = reader.feed(pending, consumed);
    pending.erase(0, consumed);
    if (out.progress == Progress::headerComplete) continue;
    if (out.progress != Progress::needMore || offset == input.size()) return out;
    size_t end = next < cuts.size() ? cuts[next++] : input.size();
    pending.append(input, offset, end - offset);
    offset = end;
  }
}

// Every way of splitting `input` in two and in three pieces, and one byte per read.
std::vector<std::vector<size_t>> everySplitOf(const std::string& input) {
  std::vector<std::vector<size_t>> splits;
  for (size_t a = 1; a < input.size(); ++a) {
    splits.push_back({a});
    for (size_t b = a + 1; b < input.size(); ++b) splits.push_back({a, b});
  }
  std::vector<size_t> bytes;
  for (size_t a = 1; a < input.size(); ++a) bytes.push_back(a);
  splits.push_back(bytes);
  return splits;
}

std::string describe(const std::vector<size_t>& cuts) {
  std::string out = "cut at";
  for (size_t cut : cuts) out += " " + std::to_string(cut);
  return out;
}

// Beast's parser looks again at a piece of framing it left unconsumed only with the same bytes
// in front and more behind; its checks on the trailer block assume the line end of a chunk's data
// before the last chunk, which a body without data chunks lacks. Any split of these must read as
// the whole does (a debug build aborts on a broken precondition).
TEST(RequestReader, ReadsChunkedFramingTheSameOnEverySplit) {
  struct Case {
    const char* name;
    std::string body;  // after the header of a chunked POST
    Progress want;
    const char* wantBody;
  };
  const Case cases[] = {
      {"a chunk and a trailer field", "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", Progress::complete,
       "hello"},
      {"no data chunks", "0\r\n\r\n", Progress::complete, ""},
      {"no data chunks, a trailer field", "0\r\nX-T: 1\r\n\r\n", Progress::complete, ""},
      {"no data chunks, last chunk with zeros and an extension", "000;e=v\r\nX-T: 1\r\n\r\n",
       Progress::complete, ""},
      {"two chunks, extensions, two trailer fields",
       "2;a=b\r\nab\r\n10\r\n0123456789abcdef\r\n0;z\r\nX-A: 1\r\nX-B: 2\r\n\r\n",
       Progress::complete, "ab0123456789abcdef"},
      {"CR without LF in a chunk line", "1\rx\r\nx\r\n0\r\n\r\n", Progress::malformed, ""},
      {"CR without LF in the last chunk line", "0\rx\r\n\r\n", Progress::malformed, ""},
      {"bad extension on the last chunk", "0 x\r\n\r\n", Progress::malformed, ""},
      {"malformed trailer field", "1\r\nx\r\n0\r\nno colon\r\n\r\n", Progress::malformed, ""},
      {"no line end after a chunk's data", "1\r\nxy\r\n0\r\n\r\n", Progress::malformed, ""},
      // Beast reads an unclosed quoted string on past the line end, looking for the quote.
      {"unclosed quote in an extension", "1;a=\"x\r\nx\r\n0\r\n\r\n", Progress::malformed, ""},
      {"unclosed quote in the last chunk's extension", "0;a=\"x\r\nX-T: 1\r\n\r\n",
       Progress::malformed, ""},
  };
  for (const Case& c : cases) {
    const std::string input = chunked(c.body);
    for (const std::vector<size_t>& cuts : everySplitOf(input)) {
      SCOPED_TRACE(std::string(c.name) + ", " + describe(cuts));
      Outcome outcome = readSplitAt(input, cuts);
      ASSERT_EQ(outcome.progress, c.want);
      if (c.want != Progress::complete) continue;
      EXPECT_EQ(outcome.request.body, c.wantBody);
      EXPECT_EQ(outcome.request.method, "POST");
      EXPECT_EQ(outcome.request.headers.size(), 2u);
    }
  }
}

TEST(RequestReader, DropsTrailerFieldsAndKeepsTheHeaderAndBody) {
  for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    Outcome outcome = readInPieces(
        chunked("3;name=value\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\nHost: other\r\n\r\n"), piece);
    ASSERT_EQ(outcome.progress, Progress::complete);
    EXPECT_EQ(outcome.request.body, "abcde");
    ASSERT_EQ(outcome.request.headers.size(), 2u);
    EXPECT_EQ(outcome.request.headers[0].first, "Host");
    EXPECT_EQ(outcome.request.headers[0].second, "h");
    EXPECT_EQ(outcome.request.headers[1].first, "Transfer-Encoding");
  }
}

TEST(RequestReader, StopsAfterTheHeaderWhenABodyFollows) {
  Request request;
  RequestReader reader(request);
  std::string input = "POST /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nda";
  size_t consumed = 0;
  ASSERT_EQ(reader.feed(input, consumed), Progress::headerComplete);
  EXPECT_EQ(consumed, input.size() - 2);
  EXPECT_TRUE(reader.expectsContinue());
  input.erase(0, consumed);
  ASSERT_EQ(reader.feed(input, consumed), Progress::needMore);
  EXPECT_EQ(consumed, 2u);
  ASSERT_EQ(reader.feed("ta", consumed), Progress::complete);
  EXPECT_EQ(request.body, "data");
}

}  // namespace
}  // namespace http
