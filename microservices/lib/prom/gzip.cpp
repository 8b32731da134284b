#include "prom/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace prom {
namespace {

// A deflate stream with the gzip wrapper, set up once per thread and reset for every body:
// setting one up allocates and clears several hundred KiB, which costs more than compressing a
// typical scrape.
class Compressor {
 public:
  Compressor() {
    constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper instead of zlib's
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ok_) deflateEnd(&stream_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  std::string compress(std::string_view data) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) throw std::runtime_error("gzip: cannot set up the compressor");
    std::string out(deflateBound(&stream_, static_cast<uLong>(data.size())), '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream_, Z_FINISH);
    out.resize(stream_.total_out);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish");
    return out;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

std::string gzipCompress(std::string_view data) {
  thread_local Compressor compressor;
  return compressor.compress(data);
}

}  // namespace prom
