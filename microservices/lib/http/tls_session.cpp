#include "http/tls_session.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace http {

namespace asio = boost::asio;

namespace {

// One TLS record's worth of plaintext: small parts (a header block and its body) are gathered up
// to this much into one record, and so into one send.
constexpr size_t kRecordBytes = 16 * 1024;

using Wire = TlsSession::Wire;

int wireRead(BIO* bio, char* data, size_t size, size_t* done) {
  auto* wire = static_cast<Wire*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(wire->descriptor, data, size, 0);
  if (n > 0) {
    wire->heard = true;
    *done = static_cast<size_t>(n);
    return 1;
  }
  if (n == 0) {
    wire->ended = true;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    BIO_set_retry_read(bio);
  }
  return 0;
}

int wireWrite(BIO* bio, const char* data, size_t size, size_t* done) {
  auto* wire = static_cast<Wire*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(wire->descriptor, data, size, MSG_NOSIGNAL);
  if (n >= 0) {
    *done = static_cast<size_t>(n);
    return 1;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(bio);
  return 0;
}

long wireControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return static_cast<Wire*>(BIO_get_data(bio))->ended ? 1 : 0;
    default:
      return 0;
  }
}

int wireCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// A BIO over a non-blocking socket that sends with MSG_NOSIGNAL (OpenSSL's own socket BIO writes
// with write(), which raises SIGPIPE on a connection the peer has reset).
BIO_METHOD* wireMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "http connection socket");
    BIO_meth_set_read_ex(made, wireRead);
    BIO_meth_set_write_ex(made, wireWrite);
    BIO_meth_set_ctrl(made, wireControl);
    BIO_meth_set_create(made, wireCreate);
    return made;
  }();
  return method;
}

}  // namespace

TlsSession::TlsSession(std::shared_ptr<boost::asio::ssl::context> context, int descriptor)
    : context_(std::move(context)), wire_{descriptor}, ssl_(SSL_new(context_->native_handle())) {
  if (ssl_ == nullptr) {
    broken_ = true;
    failure_ = "cannot make a TLS session (out of memory)";
    return;
  }
  BIO* bio = BIO_new(wireMethod());
  if (bio == nullptr) {
    broken_ = true;
    failure_ = "cannot make a TLS session (out of memory)";
    return;
  }
  BIO_set_data(bio, &wire_);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

TlsSession::Step TlsSession::handshake() {
  if (broken_) return Step::failed;
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl_);
  if (result == 1) return Step::done;
  const int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ) return Step::wantRead;
  if (error == SSL_ERROR_WANT_WRITE) return Step::wantWrite;
  broken_ = true;
  failure_ = describeFailure(error);
  return Step::failed;
}

std::string TlsSession::describeFailure(int error) const {
  const long verified = SSL_get_verify_result(ssl_);
  if (verified != X509_V_OK) {
    return std::string("client certificate: ") + X509_verify_cert_error_string(verified);
  }
  const unsigned long code = ERR_peek_error();
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) return reason;
  }
  if (wire_.ended) return "the peer closed the connection";
  if (error == SSL_ERROR_SYSCALL && errno != 0) return std::strerror(errno);
  return "protocol error";
}

size_t TlsSession::read(asio::mutable_buffer into, boost::system::error_code& ec) {
  if (broken_) {
    ec = asio::error::connection_aborted;
    return 0;
  }
  ERR_clear_error();
  size_t done = 0;
  const int result = SSL_read_ex(ssl_, into.data(), into.size(), &done);
  readWantsWrite_ = false;
  readStarved_ = false;
  if (result == 1) {
    ec.clear();
    return done;
  }
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
      readStarved_ = true;
      ec = asio::error::would_block;
      break;
    case SSL_ERROR_WANT_WRITE:
      readWantsWrite_ = true;
      ec = asio::error::would_block;
      break;
    case SSL_ERROR_ZERO_RETURN:
      ec = asio::error::eof;
      break;
    default:
      broken_ = true;
      ec = asio::error::connection_aborted;
  }
  return 0;
}

size_t TlsSession::write(std::span<const asio::const_buffer> parts,
                         boost::system::error_code& ec) {
  if (broken_) {
    ec = asio::error::connection_aborted;
    return 0;
  }
  // A retry after would_block must offer the same bytes first: they are gathered again, the same
  // way, from the same parts.
  thread_local std::array<char, kRecordBytes> gathered;
  const char* data = nullptr;
  size_t size = 0;
  if (parts.empty()) return 0;
  if (parts.size() == 1 || parts[0].size() >= kRecordBytes) {
    data = static_cast<const char*>(parts[0].data());
    size = parts[0].size();
  } else {
    for (const asio::const_buffer& part : parts) {
      const size_t step = std::min(part.size(), kRecordBytes - size);
      std::memcpy(gathered.data() + size, part.data(), step);
      size += step;
      if (size == kRecordBytes) break;
    }
    data = gathered.data();
  }
  ec.clear();
  if (size == 0) return 0;
  ERR_clear_error();
  size_t done = 0;
  const int result = SSL_write_ex(ssl_, data, size, &done);
  writeWantsRead_ = false;
  if (result == 1) return done;
  switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_WRITE:
      ec = asio::error::would_block;
      break;
    case SSL_ERROR_WANT_READ:
      writeWantsRead_ = true;
      ec = asio::error::would_block;
      break;
    default:
      broken_ = true;
      ec = asio::error::connection_aborted;
  }
  return 0;
}

std::optional<TlsSession::WaitType> TlsSession::readinessFor(WaitType wanted) const {
  if (wanted == WaitType::wait_read) {
    // Bytes read ahead from the socket may hold whole records; after a read that found too few,
    // only the socket can bring more.
    if (!broken_ && !readStarved_ && SSL_has_pending(ssl_) == 1) return std::nullopt;
    return readWantsWrite_ ? WaitType::wait_write : WaitType::wait_read;
  }
  return writeWantsRead_ ? WaitType::wait_read : WaitType::wait_write;
}

void TlsSession::notifyClose() {
  if (broken_ || SSL_is_init_finished(ssl_) != 1) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace http
