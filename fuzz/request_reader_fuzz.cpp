// Feeds arbitrary bytes to the request reader, once whole and once split into pieces whose sizes
// come from the input. Checks that the bytes left waiting for more never exceed one unfinished
// piece of a request within its limits, and that the split changes nothing about a request that
// completes: both readings complete it, with the same method, target, header fields and body.
// Built with assertions on, so that a broken precondition of Beast's parser aborts too.
#ifdef NDEBUG
#error "request_reader_fuzz needs assertions on: Beast's BOOST_ASSERTs check the parser's contract"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request_reader.h"

namespace {

using Progress = http::RequestReader::Progress;

struct Reading {
  Progress progress = Progress::needMore;
  http::Request request;
};

// Reads `input` in pieces of the sizes in `sizes` (used in turn), as a connection would.
void readInPieces(std::string_view input, std::string_view sizes, Reading& out) {
  http::RequestReader reader(out.request);
  std::string pending;
  size_t offset = 0;
  size_t turn = 0;
  for (;;) {
    size_t consumed = 0;
    out.progress = reader.feed(pending, consumed);
    if (consumed > pending.size()) std::abort();
    pending.erase(0, consumed);
    if (out.progress == Progress::headerComplete) continue;
    if (out.progress != Progress::needMore || offset == input.size()) return;
    size_t piece = sizes.empty() ? input.size()
                                 : 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]);
    // What waits is one unfinished piece: a header, or a chunk line with the trailer block.
    constexpr size_t kMostPending =
        4 + http::RequestParser::kChunkLineLimit + http::RequestParser::kTrailerLimit;
    if (!sizes.empty() && pending.size() > kMostPending) std::abort();
    pending.append(input.substr(offset, piece));
    offset = std::min(input.size(), offset + piece);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte says how many of the following bytes are piece sizes.
  if (size == 0) return 0;
  size_t sizeCount = std::min<size_t>(data[0] % 16, size - 1);
  std::string_view sizes(reinterpret_cast<const char*>(data) + 1, sizeCount);
  std::string_view input(reinterpret_cast<const char*>(data) + 1 + sizeCount, size - 1 - sizeCount);

  Reading whole;
  readInPieces(input, {}, whole);
  Reading split;
  readInPieces(input, sizes.empty() ? std::string_view("\x00", 1) : sizes, split);
  bool wholeComplete = whole.progress == Progress::complete;
  bool splitComplete = split.progress == Progress::complete;
  if (wholeComplete != splitComplete) std::abort();
  if (wholeComplete &&
      (whole.request.method != split.request.method || whole.request.target != split.request.target ||
       whole.request.headers != split.request.headers || whole.request.body != split.request.body)) {
    std::abort();
  }
  return 0;
}
