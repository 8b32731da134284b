#pragma once
// Reading from a blocking socket with an optional time limit: waits for readability with poll(),
// so that a shutdown() of the socket from another thread still wakes the reader at once. Used by
// the server for a request in progress, whose client must keep sending. One thread per socket.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <optional>

namespace http {

enum class ReadOutcome {
  data,      // at least one byte was appended
  ended,     // the peer closed, the socket was shut down or failed
  timedOut,  // nothing arrived before the deadline
};

// Appends what the socket has (at least 4 KiB of room, up to 64 KiB) to `buffer`, waiting until
// `deadline` at most, or for ever without one.
ReadOutcome readSome(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                     std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace http
