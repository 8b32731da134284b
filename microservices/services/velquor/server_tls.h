#pragma once
// The listener's TLS as the settings ask for it: loaded once at start, where any fault ends the
// start-up with a message naming the setting at fault, and again on reload.

#include <memory>

#include "base/result.h"
#include "config.h"
#include "http/tls_context.h"

namespace velquor {

// The TLS context for the settings, or nullptr when none is set (plain HTTP). Fails, naming the
// setting, when the certificate or key is set without the other, when the client authority is set
// without them, or when a file cannot be read or holds no valid PEM (a key that is not the
// certificate's included).
base::Result<std::shared_ptr<http::TlsContext>> loadServerTls(const TlsSettings& settings);

}  // namespace velquor
