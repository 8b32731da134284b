#pragma once
// Test support for the server over TLS: throwaway certificates made with the openssl command, and
// a blocking loopback client that speaks TLS, checks the server's certificate against the test's
// authority and can present a certificate of its own. Test code only.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "http/server_test_support.h"

namespace http::test {

// The files made in one folder:
//   ca.crt                          the authority that signs the server and the trusted client
//   server.crt, server.key          the server, for 127.0.0.1 and localhost (CN "server-one")
//   renewed.crt, renewed.key        another server certificate from the same authority
//                                   (CN "server-two"), for reloads
//   client.crt, client.key          a client certificate from ca.crt
//   stranger.crt, stranger.key      a client certificate from another authority
class TlsFiles {
 public:
  TlsFiles() {
    char pattern[] = "/tmp/velquor-tls-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const std::string script =
        "set -e; cd '" + dir_ + "'\n"
        "key() {\n"
        "  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out $1.key\n"
        "}\n"
        "authority() { key $1; openssl req -x509 -key $1.key -out $1.crt -days 2 -subj /CN=$1; }\n"
        "issue() {  # name, authority, subject, extensions\n"
        "  key $1; openssl req -new -key $1.key -out $1.csr -subj /CN=$3\n"
        "  printf \"$4\\n\" > $1.ext\n"
        "  openssl x509 -req -in $1.csr -CA $2.crt -CAkey $2.key -CAcreateserial -out $1.crt "
        "-days 2 -extfile $1.ext\n"
        "}\n"
        "authority ca; authority other-ca\n"
        "issue server ca server-one 'subjectAltName=IP:127.0.0.1,DNS:localhost'\n"
        "issue renewed ca server-two 'subjectAltName=IP:127.0.0.1,DNS:localhost'\n"
        "issue client ca client 'extendedKeyUsage=clientAuth'\n"
        "issue stranger other-ca stranger 'extendedKeyUsage=clientAuth'\n";
    made_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  ~TlsFiles() { std::filesystem::remove_all(dir_); }
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  bool made() const { return made_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  bool made_ = false;
};

// A blocking loopback client over TLS (TLS 1.2 or newer), trusting `authority` for the server's
// certificate, which must name 127.0.0.1. With `certificate` and `key` it presents them when asked.
class TlsClient : public Client {
 public:
  struct Identity {
    std::string certificate;
    std::string key;
  };

  TlsClient(uint16_t port, const std::string& authority, std::optional<Identity> identity = {})
      : Client(port), context_(SSL_CTX_new(TLS_client_method())) {
    std::signal(SIGPIPE, SIG_IGN);  // OpenSSL writes with write(): a reset peer is an error
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(context_, authority.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    if (identity) {
      SSL_CTX_use_certificate_chain_file(context_, identity->certificate.c_str());
      SSL_CTX_use_PrivateKey_file(context_, identity->key.c_str(), SSL_FILETYPE_PEM);
    }
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, descriptor());
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    handshaken_ = connected() && SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsClient() override {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }

  // Whether the client's side of the handshake finished (with TLS 1.3 the server may still refuse
  // the client's certificate after that: the first read then fails).
  bool handshaken() const { return handshaken_; }

  // The common name of the server's certificate.
  std::string serverName() const {
    X509* certificate = SSL_get1_peer_certificate(ssl_);
    if (certificate == nullptr) return "";
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    X509_free(certificate);
    return name;
  }

  // Whether the server ended the TLS session with close_notify (after a read found the end).
  bool closedCleanly() const { return closedCleanly_; }

 protected:
  ssize_t sendSome(const char* data, size_t size) override {
    if (!handshaken_) return -1;
    size_t written = 0;
    const int result = SSL_write_ex(ssl_, data, size, &written);
    ERR_clear_error();
    return result == 1 ? static_cast<ssize_t>(written) : -1;
  }
  ssize_t receiveSome(char* data, size_t size) override {
    if (!handshaken_) return 0;
    size_t got = 0;
    const int result = SSL_read_ex(ssl_, data, size, &got);
    if (result == 1) return static_cast<ssize_t>(got);
    const int error = SSL_get_error(ssl_, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
      errno = EAGAIN;  // the read time-out
      return -1;
    }
    closedCleanly_ = error == SSL_ERROR_ZERO_RETURN;
    return 0;
  }

 private:
  SSL_CTX* context_;
  SSL* ssl_ = nullptr;
  bool handshaken_ = false;
  bool closedCleanly_ = false;
};

}  // namespace http::test
