#include "http/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <utility>

#include "base/file_text.h"

namespace http {

namespace ssl = boost::asio::ssl;

namespace {

using File = TlsLoadError::File;

base::Unexpected<TlsLoadError> failure(File file, std::string reason) {
  return base::Unexpected{TlsLoadError{file, std::move(reason)}};
}

// The whole file, or why it cannot be read.
base::Result<std::string> readFile(const std::string& path) {
  auto text = base::readFileText(path, std::numeric_limits<size_t>::max());
  if (!text) {
    return base::Error{fmt::format("cannot read {}: {}", path, std::strerror(text.error().error))};
  }
  return std::move(text).value();
}

// OpenSSL's reason for the last failure, or `fallback` when it gave none.
std::string lastSslError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : std::string(fallback);
}

base::Result<std::shared_ptr<ssl::context>, TlsLoadError> build(const TlsFiles& files) {
  ERR_clear_error();
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* handle = context->native_handle();
  SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION);
  SSL_CTX_set_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                  SSL_OP_NO_COMPRESSION);
  // Writes are retried with the same bytes from wherever they are gathered, and a write may take
  // part of them; an idle connection lets its record buffers go.
  SSL_CTX_set_mode(handle, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                               SSL_MODE_RELEASE_BUFFERS);
  // One receive takes what the socket has (a record's header and body, or several records) rather
  // than a header first and then its body.
  SSL_CTX_set_read_ahead(handle, 1);

  auto chain = readFile(files.certificateChain);
  if (!chain) return failure(File::certificateChain, chain.error());
  boost::system::error_code ec;
  context->use_certificate_chain(boost::asio::buffer(*chain), ec);
  if (ec) {
    return failure(File::certificateChain,
                   fmt::format("{}: no valid PEM certificate ({})", files.certificateChain,
                               lastSslError(ec.message())));
  }
  auto key = readFile(files.privateKey);
  if (!key) return failure(File::privateKey, key.error());
  context->use_private_key(boost::asio::buffer(*key), ssl::context::pem, ec);
  if (ec || SSL_CTX_check_private_key(handle) != 1) {
    return failure(File::privateKey,
                   fmt::format("{}: no valid PEM private key for the certificate ({})",
                               files.privateKey,
                               lastSslError(ec ? ec.message() : "key does not match")));
  }
  if (!files.clientAuthority.empty()) {
    auto authority = readFile(files.clientAuthority);
    if (!authority) return failure(File::clientAuthority, authority.error());
    context->add_certificate_authority(boost::asio::buffer(*authority), ec);
    STACK_OF(X509_NAME)* names =
        ec ? nullptr : SSL_load_client_CA_file(files.clientAuthority.c_str());
    if (ec || names == nullptr) {
      return failure(File::clientAuthority,
                     fmt::format("{}: no valid PEM certificate ({})", files.clientAuthority,
                                 lastSslError(ec ? ec.message() : "no certificate")));
    }
    // The authorities named to the client, so that it can pick its certificate.
    SSL_CTX_set_client_CA_list(handle, names);
    context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  } else {
    context->set_verify_mode(ssl::verify_none);
  }
  return context;
}

}  // namespace

base::Result<std::shared_ptr<TlsContext>, TlsLoadError> TlsContext::load(TlsFiles files) {
  auto context = build(files);
  if (!context) return base::Unexpected{std::move(context).error()};
  return std::make_shared<TlsContext>(std::move(files), std::move(context).value());
}

TlsContext::TlsContext(TlsFiles files, std::shared_ptr<Context> context)
    : files_(std::move(files)), current_(std::move(context)) {}

base::Status TlsContext::reload() {
  auto context = build(files_);
  if (!context) return base::Error{context.error().reason};
  current_.store(std::move(context).value());
  return {};
}

}  // namespace http
