#include "redis/url_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "redis/url_option_text.h"

namespace redis::urlparse {
namespace {

int clampToInt(int64_t value) {
  return static_cast<int>(
      std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The query's options: for each name its last value; reading a name takes it off the list, so
// what is left at the end are the names nobody asked for. The first fault is kept; a fault in an
// option that lies in the user information (a password holding "?") names that instead of quoting
// it.
class QueryOptions {
 public:
  // The query is split here rather than by the URL library, whose parameter iteration trips on
  // an empty query followed by a fragment ("?#").
  QueryOptions(const boost::urls::url_view& url, const UserInfoSpan& secret, std::string_view text)
      : secret_(secret), text_(text) {
    std::string_view query = url.encoded_query();
    while (!query.empty()) {
      size_t amp = std::min(query.find('&'), query.size());
      std::string_view pair = query.substr(0, amp);
      query.remove_prefix(std::min(amp + 1, query.size()));
      if (pair.empty()) continue;
      size_t equals = std::min(pair.find('='), pair.size());
      std::string_view value = equals < pair.size() ? pair.substr(equals + 1) : std::string_view();
      values_[formDecode(pair.substr(0, equals))] = Entry{formDecode(value), pair};
    }
  }

  // True when the name was given with a non-empty value.
  bool has(const std::string& name) const {
    auto it = values_.find(name);
    return it != values_.end() && !it->second.value.empty();
  }

  std::optional<std::string> text(const std::string& name) {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    std::string value = std::move(it->second.value);
    taken_ = it->second.raw;
    values_.erase(it);
    if (value.empty()) return std::nullopt;
    return value;
  }

  // `message` about the option read last, or the user-information fault when it lies there.
  base::Error error(std::string message) const {
    if (secret_.overlaps(taken_)) return invalidUserinfo(secret_, text_);
    return base::Error{std::move(message)};
  }

  void integer(const std::string& name, int& target) {
    auto value = text(name);
    if (!value) return;
    auto parsed = parseInteger(*value);
    if (!parsed) return fail(fmt::format("redis: invalid {} number: {}", name, parsed.error()));
    target = clampToInt(*parsed);
  }

  // A whole number is seconds (not positive: none); otherwise a duration text. Zero keeps the
  // default.
  void duration(const std::string& name, Duration& target) {
    auto value = text(name);
    if (!value) return;
    if (auto whole = parseInteger(*value); whole.ok()) {
      constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000;
      if (*whole <= 0) {
        target = Duration(-1);
      } else {
        target = *whole > kMaxSeconds ? Duration::max() : Duration(std::chrono::seconds(*whole));
      }
      return;
    }
    auto parsed = parseDuration(*value);
    if (!parsed) return fail(fmt::format("redis: invalid {} duration: {}", name, parsed.error()));
    if (*parsed != Duration::zero()) target = *parsed;
  }

  void boolean(const std::string& name, bool& target) {
    auto value = text(name);
    if (!value) return;
    if (*value == "0" || *value == "false") {
      target = false;
    } else if (*value == "1" || *value == "true") {
      target = true;
    } else {
      fail(fmt::format(
          "redis: invalid {} boolean: expected true/false/1/0 or an empty string, got {}", name,
          quote(*value)));
    }
  }

  // The first fault, else the names left over.
  std::optional<base::Error> finish() {
    if (fault_) return fault_;
    if (values_.empty()) return std::nullopt;
    std::string names;
    bool first = true;
    for (const auto& [name, entry] : values_) {  // std::map: ascending byte order
      if (secret_.overlaps(entry.raw)) return invalidUserinfo(secret_, text_);
      if (!first) names += ", ";
      names += name;
      first = false;
    }
    return base::Error{"redis: unexpected option: " + names};
  }

 private:
  struct Entry {
    std::string value;
    std::string_view raw;  // "name=value" as it stands in the URL
  };

  void fail(std::string message) {
    if (!fault_) fault_ = error(std::move(message));
  }

  const UserInfoSpan& secret_;
  std::string_view text_;
  std::map<std::string, Entry> values_;
  std::string_view taken_;
  std::optional<base::Error> fault_;
};

}  // namespace

std::optional<base::Error> readQuery(const boost::urls::url_view& url, const UserInfoSpan& secret,
                                     std::string_view text, Options& options) {
  QueryOptions query(url, secret, text);
  if (auto db = query.text("db")) {
    auto parsed = parseInteger(*db);
    if (!parsed) return query.error("redis: invalid database number: " + parsed.error());
    options.database = *parsed;
  }
  query.integer("protocol", options.protocol);
  if (auto name = query.text("client_name")) options.clientName = *name;
  query.integer("max_retries", options.maxRetries);
  query.duration("min_retry_backoff", options.minRetryBackoff);
  query.duration("max_retry_backoff", options.maxRetryBackoff);
  query.duration("dial_timeout", options.dialTimeout);
  query.duration("read_timeout", options.readTimeout);
  query.duration("write_timeout", options.writeTimeout);
  query.boolean("pool_fifo", options.poolFifo);
  query.integer("pool_size", options.poolSize);
  query.duration("pool_timeout", options.poolTimeout);
  query.integer("min_idle_conns", options.minIdleConns);
  query.integer("max_idle_conns", options.maxIdleConns);
  query.integer("max_active_conns", options.maxActiveConns);
  if (query.has("conn_max_idle_time")) {
    query.duration("conn_max_idle_time", options.connMaxIdleTime);
  } else {
    query.duration("conn_max_idle_time", options.connMaxIdleTime);  // takes an empty value off
    query.duration("idle_timeout", options.connMaxIdleTime);
  }
  if (query.has("conn_max_lifetime")) {
    query.duration("conn_max_lifetime", options.connMaxLifetime);
  } else {
    query.duration("conn_max_lifetime", options.connMaxLifetime);
    query.duration("max_conn_age", options.connMaxLifetime);
  }
  if (options.topology == Topology::sentinel) {
    if (auto user = query.text("sentinel_username")) options.sentinelUsername = *user;
    if (auto password = query.text("sentinel_password")) {
      options.sentinelPassword = *password;
      options.hasSentinelPassword = true;
    }
  }
  return query.finish();
}

}  // namespace redis::urlparse
