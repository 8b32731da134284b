#pragma once
// TlsContext: what the server's TLS connections are made from: the server certificate (with its
// chain), its private key and, when client certificates are required, the authority that must have
// signed them, read from PEM files. TLS 1.2 or newer, OpenSSL's default ciphers with the server's
// order preferred, no renegotiation. With a client authority every client must present a
// certificate signed by it; without one no certificate is asked for.
//
// The current context sits behind an atomically swapped pointer: reload() reads the same files
// again and, when they make a valid set, new connections use the new context while those already
// made keep theirs; a set that does not load leaves the current one in place. Thread-safe:
// current() and reload() may be called from any thread.

#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "base/result.h"

namespace http {

struct TlsFiles {
  std::string certificateChain;  // PEM: the server certificate first, then its chain
  std::string privateKey;        // PEM
  std::string clientAuthority;   // PEM; empty: no client certificate asked for
};

// Which of the files a load failed on, and why.
struct TlsLoadError {
  enum class File { certificateChain, privateKey, clientAuthority };
  File file;
  std::string reason;
};

class TlsContext {
 public:
  using Context = boost::asio::ssl::context;

  static base::Result<std::shared_ptr<TlsContext>, TlsLoadError> load(TlsFiles files);

  // Builds a context from the files again and makes it the current one; on failure the current
  // one stays and the error names the file and the reason.
  base::Status reload();

  std::shared_ptr<Context> current() const { return current_.load(); }

  explicit TlsContext(TlsFiles files, std::shared_ptr<Context> context);

 private:
  const TlsFiles files_;
  std::atomic<std::shared_ptr<Context>> current_;
};

}  // namespace http
