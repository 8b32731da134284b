#pragma once
// AccessControl: who may use the API, checked in front of the route table, before any routing,
// so that a client turned away learns nothing about the routes. Both checks are opt-in:
//  - the rate limit (RATE_LIMIT): a token bucket per client address (RateLimiter); over it the
//    answer is 429 with Retry-After. It comes first, so that guessing tokens is limited too;
//  - bearer tokens (API_TOKENS_FILE): `Authorization: Bearer <token>` of a `read` token for GET
//    and HEAD, of a `write` token for any other method. No token, an unknown one or another
//    scheme: 401 with `WWW-Authenticate: Bearer realm="velquor"`; a token without the scope: 403.
// /health and /ready stay open to both, for the probes of load balancers and orchestrators.
// Refusals are counted in velquor_http_refused_total{reason} ("unauthenticated", "forbidden",
// "rate_limited"), registered only when a check is on, each series of an enabled check from the
// start at zero. With neither on, guard() hands back the route table unchanged.
// The token set can be replaced while serving (reloadTokens(), on SIGHUP): requests take the set
// in use when they arrive, and a new set applies to the next request of every connection.
// Thread-safe.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "access/rate_limit.h"
#include "access/rate_limiter.h"
#include "access/token_set.h"
#include "base/result.h"
#include "http/handler.h"
#include "prom/counter.h"
#include "prom/counter_vec.h"
#include "prom/registry.h"

namespace velquor {

struct AccessSettings {
  std::optional<std::string> tokensFile;  // API_TOKENS_FILE
  std::optional<RateLimit> rateLimit;     // RATE_LIMIT
};

class AccessControl {
 public:
  // Open to everyone: no check.
  AccessControl();
  // Reads the token file when one is named; fails with the reader's message.
  static base::Result<std::shared_ptr<AccessControl>> open(AccessSettings settings);

  // Registers velquor_http_refused_total when a check is on; a refusal ends the process.
  void registerMetrics(prom::Registry& registry) const;

  // The route table behind the checks.
  http::Handler guard(http::Handler routes) const;

  // Whether anything can be read again without a restart (a token file).
  bool reloadable() const { return settings_.tokensFile.has_value(); }

  // Reads the token file again and puts its set in use; a fault keeps the set in use and is
  // returned. Answers the number of tokens now in use.
  base::Result<size_t> reloadTokens();

  const AccessSettings& settings() const { return settings_; }

 private:
  struct Counters {
    prom::Counter* unauthenticated = nullptr;
    prom::Counter* forbidden = nullptr;
    prom::Counter* rateLimited = nullptr;
  };

  AccessControl(AccessSettings settings, std::shared_ptr<const TokenSet> tokens);

  const AccessSettings settings_{};
  // The token set in use; null when no token is required.
  std::shared_ptr<std::atomic<std::shared_ptr<const TokenSet>>> tokens_;
  std::shared_ptr<RateLimiter> limiter_;
  std::shared_ptr<prom::CounterVec> refused_;
  Counters counters_;
};

}  // namespace velquor
