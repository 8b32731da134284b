#pragma once
// TlsSession: the TLS side of one server connection over its non-blocking socket. Each call does
// what the socket allows without waiting and says what to wait for when it could not go on
// (wouldBlock, and which readiness would let it: a TLS read may need to write first, and records
// may already wait inside the session with the socket silent). The session reads and writes
// the socket itself, with MSG_NOSIGNAL, so that a peer gone away is an error and never a signal.
// Used on its connection's loop only.

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>

typedef struct ssl_st SSL;
namespace boost::asio::ssl {
class context;
}

namespace http {

class TlsSession {
 public:
  using WaitType = boost::asio::socket_base::wait_type;

  // A server session on `descriptor` with `context`'s certificates and settings.
  TlsSession(std::shared_ptr<boost::asio::ssl::context> context, int descriptor);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Step { done, wantRead, wantWrite, failed };
  // Takes the handshake as far as it goes; after `failed`, failure() says why.
  Step handshake();
  const std::string& failure() const { return failure_; }
  // Whether the peer closed without sending a byte (a port probe rather than a TLS client).
  bool closedUnheard() const { return wire_.ended && !wire_.heard; }

  // As a socket's read_some and write_some in non-blocking mode: would_block when the session
  // must wait (then readinessFor() says for what), eof when the peer closed.
  size_t read(boost::asio::mutable_buffer into, boost::system::error_code& ec);
  size_t write(std::span<const boost::asio::const_buffer> parts, boost::system::error_code& ec);

  // What a wait for `wanted` (read or write) must wait for instead, given why the last read or
  // write stopped; nothing when the session already holds bytes (read ahead from the socket) that
  // a read may take without the socket.
  std::optional<WaitType> readinessFor(WaitType wanted) const;

  // Tells the peer that nothing more comes (close_notify), as far as the socket takes it now;
  // only once the handshake is done and the session has not failed.
  void notifyClose();

  // The socket as the session's reads and writes see it (the data of its OpenSSL BIO).
  struct Wire {
    int descriptor;
    bool ended = false;  // the peer closed its side
    bool heard = false;  // the peer sent something
  };

 private:
  // Why the last call failed, from OpenSSL's error queue and the peer's certificate check.
  std::string describeFailure(int error) const;

  std::shared_ptr<boost::asio::ssl::context> context_;  // the session's certificates and settings
  Wire wire_;
  SSL* ssl_;
  std::string failure_;
  bool readWantsWrite_ = false;
  bool readStarved_ = false;  // the last read found too few bytes for a record
  bool writeWantsRead_ = false;
  bool broken_ = false;  // a fatal error: no more TLS on this session
};

}  // namespace http
