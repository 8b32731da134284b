#pragma once
// The service's configuration: environment variables, each read once at start (PORT by
// readPort(), API_TOKENS_FILE and RATE_LIMIT by readAccessSettings(), the others by readConfig()).
// A variable that is unset or empty takes its default.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "access/access_control.h"
#include "base/result.h"

namespace velquor {

// The files of the listener's TLS: none set serves plain HTTP; the certificate and key go together,
// and the client authority (which makes a client certificate signed by it required) needs both.
// Checked and loaded at start by loadServerTls() (server_tls.h).
struct TlsSettings {
  std::string certFile;      // TLS_CERT_FILE: PEM, the server certificate then its chain
  std::string keyFile;       // TLS_KEY_FILE: PEM
  std::string clientCaFile;  // TLS_CLIENT_CA_FILE: PEM
};

struct Config {
  int64_t maxPeers = 100;                        // MAX_PEERS
  std::string nodeID = "velquor-1";              // NODE_ID
  std::string redisURL = "redis://127.0.0.1:6379";  // REDIS_URL
  bool restorePeers = false;  // RESTORE_PEERS: "true" fills the table from Redis at start
  size_t eventLogSize = 10'000;  // EVENT_LOG_SIZE: changes kept for resuming /events watchers
  TlsSettings tls;
};

// MAX_PEERS: an optional sign and one or more decimal digits within the signed 64-bit range;
// anything else (spaces, separators, fractions, out of range) gives the default of 100.
int64_t parseMaxPeers(std::string_view text);

// Reads MAX_PEERS, NODE_ID, REDIS_URL, RESTORE_PEERS, EVENT_LOG_SIZE and the three TLS settings
// from the process environment. EVENT_LOG_SIZE must be a positive decimal number; anything else
// keeps the default.
Config readConfig();

// Reads API_TOKENS_FILE (a path, taken as given) and RATE_LIMIT (access/rate_limit.h); both unset
// means no access control. A malformed RATE_LIMIT fails with a message that names it.
base::Result<AccessSettings> readAccessSettings();

// Reads PORT ("8086" when unset or empty); the server listens on ":" followed by it.
std::string readPort();

}  // namespace velquor
