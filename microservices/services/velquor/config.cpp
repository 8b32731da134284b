/*
 * Turns environment variables into settings, all of them read through environment(), which makes
 * an empty variable look unset. A malformed MAX_PEERS or EVENT_LOG_SIZE quietly gives the default,
 * while a malformed RATE_LIMIT comes back as an error for the caller to handle.
 */
#include "config.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/log_value.h"
#include "base/text.h"

namespace velquor {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied at once, since a later setenv or putenv may change the memory that getenv points to.
  return std::string(value);
}

}  // namespace

int64_t parseMaxPeers(std::string_view text) {
  auto value = base::text::parseDecimal(text);
  // Only a text that does not parse gives 100; zero and negative limits pass through, so "-5"
  // gives -5.
  return value ? *value : 100;
}

Config readConfig() {
  Config config;
  if (auto text = environment("MAX_PEERS")) config.maxPeers = parseMaxPeers(*text);
  if (auto text = environment("NODE_ID")) config.nodeID = *text;
  if (auto text = environment("REDIS_URL")) config.redisURL = *text;
  // An unset variable compares unequal, and so does any other spelling, such as "TRUE" or "1".
  config.restorePeers = environment("RESTORE_PEERS") == "true";
  if (auto text = environment("EVENT_LOG_SIZE")) {
    // The sign is checked before the cast, which would turn -1 into a huge size_t.
    if (auto size = base::text::parseDecimal(*text); size && *size > 0) {
      config.eventLogSize = static_cast<size_t>(*size);
    }
  }
  config.tls.certFile = environment("TLS_CERT_FILE").value_or("");
  config.tls.keyFile = environment("TLS_KEY_FILE").value_or("");
  config.tls.clientCaFile = environment("TLS_CLIENT_CA_FILE").value_or("");
  return config;
}

base::Result<AccessSettings> readAccessSettings() {
  AccessSettings settings;
  settings.tokensFile = environment("API_TOKENS_FILE");
  if (auto text = environment("RATE_LIMIT")) {
    auto limit = parseRateLimit(*text);
    if (!limit) return base::Error{fmt::format("RATE_LIMIT \"{}\": {}", base::logValue(*text), limit.error())};
    settings.rateLimit = limit.value();
  }
  return settings;
}

std::string readPort() { return environment("PORT").value_or("8086"); }

}  // namespace velquor
