#pragma once
// SocketStreamSink: the StreamSink the server gives a stream function, over the connection's
// socket. Writes never block for longer than a quarter of a second at a time, so that a peer that
// stops reading cannot hold the stream function past its own give-up condition or the server's cut.
// Used by the stream's thread only.

#include <functional>

#include "http/stream.h"

namespace http {

class SocketStreamSink : public StreamSink {
 public:
  // `fd`: the connected socket. `cut`: whether the server has cut the connection. `registerWake`:
  // stores a wake where the server's cut calls it (at once when the cut already happened).
  SocketStreamSink(int fd, std::function<bool()> cut,
                   std::function<void(std::function<void()>)> registerWake);

  bool write(std::string_view bytes, const std::function<bool()>& giveUp = {}) override;
  bool write(std::span<const std::string_view> pieces,
             const std::function<bool()>& giveUp = {}) override;
  std::chrono::steady_clock::time_point lastTaken() const override { return lastTaken_; }
  bool open() override;
  void onEnd(std::function<void()> wake) override;

 private:
  int fd_;
  std::function<bool()> cut_;
  std::function<void(std::function<void()>)> registerWake_;
  std::chrono::steady_clock::time_point lastTaken_ = std::chrono::steady_clock::now();
};

}  // namespace http
