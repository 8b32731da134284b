/*
 * Turns the TLS settings into a listener context, a null pointer for plain HTTP, or an error
 * naming a setting. Which settings are present is checked before any file is loaded, so the loader
 * is called only with both a certificate and a key path.
 */
#include "server_tls.h"

#include <fmt/format.h>

namespace velquor {

namespace {

const char* settingOf(http::TlsLoadError::File file) {
  switch (file) {
    case http::TlsLoadError::File::certificateChain:
      return "TLS_CERT_FILE";
    case http::TlsLoadError::File::privateKey:
      return "TLS_KEY_FILE";
    case http::TlsLoadError::File::clientAuthority:
      return "TLS_CLIENT_CA_FILE";
  }
  return "TLS_CERT_FILE";
}

}  // namespace

base::Result<std::shared_ptr<http::TlsContext>> loadServerTls(const TlsSettings& settings) {
  const bool certificate = !settings.certFile.empty();
  const bool key = !settings.keyFile.empty();
  if (!certificate && !key) {
    // Returning the null context here would serve plain HTTP and silently drop the client
    // authority that was asked for.
    if (!settings.clientCaFile.empty()) {
      return base::Error{"TLS_CLIENT_CA_FILE is set without TLS_CERT_FILE and TLS_KEY_FILE"};
    }
    return std::shared_ptr<http::TlsContext>();
  }
  if (!key) return base::Error{"TLS_KEY_FILE is not set: TLS_CERT_FILE needs it"};
  if (!certificate) return base::Error{"TLS_CERT_FILE is not set: TLS_KEY_FILE needs it"};
  auto loaded = http::TlsContext::load(
      http::TlsFiles{settings.certFile, settings.keyFile, settings.clientCaFile});
  if (!loaded) {
    const http::TlsLoadError& fault = loaded.error();
    // A bad key file gives "TLS_KEY_FILE: " followed by the loader's reason.
    return base::Error{fmt::format("{}: {}", settingOf(fault.file), fault.reason)};
  }
  return std::move(loaded).value();
}

}  // namespace velquor
