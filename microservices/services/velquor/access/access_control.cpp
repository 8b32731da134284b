/*
 * Wraps a route handler in the access checks. open() reads the token file, the private constructor
 * creates the state that the settings call for, and guard() copies the shared pointers into the
 * handler it returns, so that handler and AccessControl work on the same token slot, limiter and
 * counters. reloadTokens() swaps the set inside that slot, which is how a handler built earlier
 * sees it. A null refused_ stands for no check and makes registerMetrics() and guard() pass
 * through.
 */
#include "access/access_control.h"

#include <string_view>
#include <utility>

#include "access/bearer.h"
#include "base/log.h"

namespace velquor {
namespace {

// Open to every client, whatever the settings: the probes.
bool isOpenPath(std::string_view path) { return path == "/health" || path == "/ready"; }

Scope scopeNeeded(std::string_view method) {
  return method == "GET" || method == "HEAD" ? Scope::read : Scope::write;
}

// The counter must not be null: guard() calls this inside the branch of an enabled check, whose
// counter the constructor has set.
void refuse(http::Response& response, prom::Counter* counter, int status,
            std::string_view message) {
  counter->inc();
  http::writeError(response, status, message);
}

}  // namespace

AccessControl::AccessControl() = default;

AccessControl::AccessControl(AccessSettings settings, std::shared_ptr<const TokenSet> tokens)
    : settings_(std::move(settings)) {
  if (!settings_.tokensFile && !settings_.rateLimit) return;
  refused_ = std::make_shared<prom::CounterVec>(
      prom::Descriptor{"velquor_http_refused_total",
                       "Requests refused before routing, by reason: unauthenticated, forbidden, "
                       "rate_limited"},
      std::vector<std::string>{"reason"});
  if (tokens) {
    tokens_ = std::make_shared<std::atomic<std::shared_ptr<const TokenSet>>>(std::move(tokens));
    counters_.unauthenticated = &refused_->withLabelValues({"unauthenticated"});
    counters_.forbidden = &refused_->withLabelValues({"forbidden"});
  }
  if (settings_.rateLimit) {
    limiter_ = std::make_shared<RateLimiter>(*settings_.rateLimit);
    counters_.rateLimited = &refused_->withLabelValues({"rate_limited"});
  }
}

base::Result<std::shared_ptr<AccessControl>> AccessControl::open(AccessSettings settings) {
  std::shared_ptr<const TokenSet> tokens;
  if (settings.tokensFile) {
    auto entries = readTokenFile(*settings.tokensFile);
    if (!entries) return base::Error{std::move(entries).error()};
    tokens = std::make_shared<const TokenSet>(std::move(entries).value());
  }
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<AccessControl>(new AccessControl(std::move(settings), std::move(tokens)));
}

void AccessControl::registerMetrics(prom::Registry& registry) const {
  if (!refused_) return;
  if (auto registered = registry.registerCollector(refused_); !registered) {
    base::fatal(registered.error());
  }
}

base::Result<size_t> AccessControl::reloadTokens() {
  // value() throws when no token file is named, so call this only when reloadable() is true.
  auto entries = readTokenFile(settings_.tokensFile.value());
  if (!entries) return base::Error{std::move(entries).error()};
  auto tokens = std::make_shared<const TokenSet>(std::move(entries).value());
  // Counted before the move below leaves the pointer null.
  const size_t count = tokens->size();
  tokens_->store(std::move(tokens));
  return count;
}

http::Handler AccessControl::guard(http::Handler routes) const {
  if (!refused_) return routes;
  // The body never uses `refused`; the capture keeps alive the counters that the raw pointers in
  // `counters` refer to.
  return [routes = std::move(routes), tokens = tokens_, limiter = limiter_, refused = refused_,
          counters = counters_](http::Request& request, http::Response& response) {
    if (isOpenPath(request.path)) return routes(request, response);
    if (limiter) {
      const auto verdict =
          limiter->admit(clientKeyOf(request.clientAddress), RateLimiter::Clock::now());
      if (!verdict.admitted) {
        refuse(response, counters.rateLimited, 429, "Too Many Requests");
        response.setHeader("Retry-After", std::to_string(verdict.retryAfterSeconds));
        return;
      }
    }
    if (tokens) {
      // Loaded once and held, so the set outlives the lookup even if a reload replaces it
      // meanwhile.
      const std::shared_ptr<const TokenSet> inUse = tokens->load();
      const std::string_view token = bearerToken(request);
      const std::optional<Scope> scope = token.empty() ? std::nullopt : inUse->scopeOf(token);
      if (!scope) {
        refuse(response, counters.unauthenticated, 401, "Unauthorized");
        response.setHeader("WWW-Authenticate", R"(Bearer realm="velquor")");
        return;
      }
      // Scopes compare by value, read 1 and write 2: a read token on POST gives 1 < 2 and is
      // refused, a write token passes GET.
      if (*scope < scopeNeeded(request.method)) {
        refuse(response, counters.forbidden, 403, "Forbidden");
        return;
      }
    }
    routes(request, response);
  };
}

}  // namespace velquor
