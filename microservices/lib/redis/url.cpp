#include "redis/url.h"

#include <boost/url/src.hpp>  // Boost.URL compiled into this one translation unit

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "base/text.h"
#include "redis/url_option_text.h"

namespace redis {
namespace {

std::string formDecode(std::string_view text);

// Options whose values are secrets: never quoted in an error text.
constexpr std::string_view kSecretOptions[] = {"sentinel_password"};

// Calls `visit(value)` for the value of every secret option in the query of `text`, the query
// being the first "?" at or after `from` up to a "#".
template <typename Visit>
void forEachSecretValue(std::string_view text, size_t from, Visit visit) {
  size_t begin = text.find('?', from);
  if (begin == std::string_view::npos) return;
  std::string_view query = text.substr(begin + 1);
  query = query.substr(0, std::min(query.find('#'), query.size()));
  while (!query.empty()) {
    size_t amp = std::min(query.find('&'), query.size());
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(std::min(amp + 1, query.size()));
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    std::string name = formDecode(pair.substr(0, equals));
    for (std::string_view secret : kSecretOptions) {
      if (name == secret) visit(pair.substr(equals + 1));
    }
  }
}

// `text` (a URL whose user information is masked already) with the value of every secret option
// shown as "xxxxx".
std::string maskQuerySecrets(std::string text) {
  size_t scheme = text.find("://");
  std::vector<std::pair<size_t, size_t>> spans;  // offset, length
  forEachSecretValue(text, scheme == std::string::npos ? 0 : scheme + 3, [&](std::string_view value) {
    if (!value.empty()) spans.emplace_back(static_cast<size_t>(value.data() - text.data()), value.size());
  });
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) text.replace(it->first, it->second, "xxxxx");
  return text;
}

// Where a URL may carry user information: from "://" to the last "@". A password may hold "/", "?",
// "#" and "@" unescaped, which ends the URL grammar's user information early, so error texts mask
// this whole span rather than what the grammar takes for the user information.
class UserInfoSpan {
 public:
  explicit UserInfoSpan(std::string_view url) : base_(url.data()) {
    size_t scheme = url.find("://");
    size_t last = url.rfind('@');
    size_t queryFrom = last != std::string_view::npos ? last : scheme == std::string_view::npos ? 0 : scheme + 3;
    forEachSecretValue(url, queryFrom, [&](std::string_view value) {
      size_t begin = static_cast<size_t>(value.data() - base_);
      optionSecrets_.emplace_back(begin, begin + value.size());
    });
    size_t start = url.find("://");
    size_t at = url.rfind('@');
    if (start == std::string_view::npos || at == std::string_view::npos || at < start + 3) return;
    begin_ = start + 3;
    end_ = at;
  }

  // True when `part`, a view into the URL, shares a byte with the value of a secret option.
  bool inSecretOption(std::string_view part) const {
    if (part.data() < base_) return false;
    size_t from = static_cast<size_t>(part.data() - base_);
    for (auto [begin, end] : optionSecrets_) {
      if (from < end && from + part.size() > begin) return true;
    }
    return false;
  }

  // True when `part`, a view into the URL, shares a byte with the span.
  bool overlaps(std::string_view part) const {
    if (begin_ == end_ || part.data() < base_) return false;
    size_t from = static_cast<size_t>(part.data() - base_);
    return from < end_ && from + part.size() > begin_;
  }

  // `url` (the parsed text, or a prefix of it) as an error text may quote it. User information that
  // the grammar reads as such (no "/", "?", "#" or second "@") keeps its user name and shows the
  // password as "xxxxx"; anything else before the last "@" is shown as "xxxxx" whole.
  // `whole` masks the whole span in any case.
  std::string redact(std::string_view url, bool whole = false) const {
    return maskQuerySecrets(redactUserinfo(url, whole));
  }

 private:
  std::string redactUserinfo(std::string_view url, bool whole) const {
    if (begin_ == end_ || end_ >= url.size()) return std::string(url);
    std::string_view span = url.substr(begin_, end_ - begin_);
    size_t keep = 0;
    if (!whole && span.find_first_of("/?#@") == std::string_view::npos) {
      size_t colon = span.find(':');
      if (colon == std::string_view::npos) return std::string(url);  // a user name, no password
      keep = colon + 1;
    }
    std::string out(url.substr(0, begin_ + keep));
    out += "xxxxx";
    out += url.substr(end_);
    return out;
  }

  const char* base_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<std::pair<size_t, size_t>> optionSecrets_;  // [begin, end) of secret option values
};

base::Error syntaxError(const UserInfoSpan& secret, std::string_view url, std::string_view fault) {
  return base::Error{fmt::format("parse {}: {}", quote(secret.redact(url)), fault)};
}

// The fault of a URL whose user information the grammar cannot read, named without quoting any of
// that information.
base::Error invalidUserinfo(const UserInfoSpan& secret, std::string_view url) {
  return base::Error{fmt::format("parse {}: net/url: invalid userinfo", quote(secret.redact(url, true)))};
}

// A fault found in `part` of the URL: described as such, unless `part` lies in the user information.
base::Error faultIn(const UserInfoSpan& secret, std::string_view url, std::string_view part,
                    std::string_view fault) {
  if (secret.overlaps(part)) return invalidUserinfo(secret, url);
  if (secret.inSecretOption(part)) return syntaxError(secret, url, "net/url: invalid value of a secret option");
  return syntaxError(secret, url, fault);
}

base::Error invalidCharacter(const UserInfoSpan& secret, std::string_view url, size_t at) {
  return faultIn(secret, url, url.substr(at, 1),
                 fmt::format("malformed URL (invalid character {})", quote(url.substr(at, 1))));
}

bool isDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The characters a URI may hold (RFC 3986): unreserved, reserved and "%".
bool isUriCharacter(unsigned char c) {
  return std::isalnum(c) != 0 || std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) !=
                                     std::string_view::npos;
}

// The hosts of the authority: from "://" (or the last "@" in the authority) to the first "/", "?" or
// "#". A null view when the URL has no "://".
std::string_view hostList(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view hosts = url.substr(start, end - start);
  if (size_t at = hosts.rfind('@'); at != std::string_view::npos) hosts.remove_prefix(at + 1);
  return hosts;
}

// The port of one "host[:port]" (an IPv6 host in brackets) must be digits.
std::optional<base::Error> checkPort(const UserInfoSpan& secret, std::string_view url, std::string_view hostPort) {
  size_t colon;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return syntaxError(secret, url, "missing ']' in host");
    std::string_view rest = hostPort.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      return faultIn(secret, url, rest, fmt::format("invalid port {} after host", quote(rest)));
    }
    colon = rest.empty() ? std::string_view::npos : close + 1;
  } else {
    colon = hostPort.rfind(':');
  }
  if (colon != std::string_view::npos && !isDigits(hostPort.substr(colon + 1))) {
    std::string_view port = hostPort.substr(colon);
    return faultIn(secret, url, port, fmt::format("invalid port {} after host", quote(port)));
  }
  return std::nullopt;
}

// Faults that the URL grammar library reports only vaguely, lets through or trips on: control
// characters, characters outside the URI grammar (Boost.URL 1.81 asserts on "scheme:" followed by
// a single one of them; see parseUrl for the others), malformed percent escapes and a port that is
// not a number.
std::optional<base::Error> checkSyntax(const UserInfoSpan& secret, std::string_view url, bool multiHost) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return syntaxError(secret, url, "net/url: invalid control character in URL");
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (!isUriCharacter(static_cast<unsigned char>(url[i]))) return invalidCharacter(secret, url, i);
  }
  if (auto malformed = base::text::findMalformedEscape(url)) {
    std::string_view escape = url.substr(malformed->offset, 3);
    return faultIn(secret, url, escape, fmt::format("invalid URL escape {}", quote(escape)));
  }
  std::string_view hosts = hostList(url);
  if (hosts.data() == nullptr) return std::nullopt;
  size_t hostCount = 0;
  while (!hosts.empty() || hostCount == 0) {
    ++hostCount;
    std::string_view hostPort = hosts;
    if (multiHost) {
      size_t comma = std::min(hosts.find(','), hosts.size());
      hostPort = hosts.substr(0, comma);
      hosts.remove_prefix(std::min(comma + 1, hosts.size()));
    } else {
      hosts = {};
    }
    if (auto fault = checkPort(secret, url, hostPort)) return fault;
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Percent-decoding of a query piece, "+" standing for a space. Lenient on purpose, unlike
// base::text::percentDecode: the secret options are looked for before the escapes are checked
// (their values are masked in the very error text that reports a malformed escape), so a "%"
// followed by two bytes that are not hex digits still decodes here, as it always has.
std::string formDecode(std::string_view text) {
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int clampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

// The query's options: for each name its last value; reading a name takes it off the list, so
// what is left at the end are the names nobody asked for. The first fault is kept; a fault in an
// option that lies in the user information (a password holding "?") names that instead of quoting it.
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

// The path's pieces between "/", empty ones dropped.
std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> pieces;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

std::optional<base::Error> readTcp(const boost::urls::url_view& url, const UserInfoSpan& secret,
                                   std::string_view text, Options& options) {
  std::string host = url.host_type() == boost::urls::host_type::ipv6
                         ? std::string(url.host_address())
                         : std::string(url.host());
  if (host.empty()) host = kDefaultHost;
  std::string port = url.port().empty() ? "6379" : std::string(url.port());
  options.host = host;
  options.address = joinHostPort(host, port);
  std::string path = url.path();
  std::vector<std::string> pieces = pathPieces(path);
  // A path that starts inside the user information is a password cut short at a "/".
  bool secretPath = secret.overlaps(url.encoded_path());
  if (pieces.size() == 1) {
    auto db = parseInteger(pieces[0]);
    if (!db) {
      if (secretPath) return invalidUserinfo(secret, text);
      return base::Error{"redis: invalid database number: " + quote(pieces[0])};
    }
    options.database = *db;
  } else if (pieces.size() > 1) {
    if (secretPath) return invalidUserinfo(secret, text);
    return base::Error{"redis: invalid URL path: " + path};
  }
  return std::nullopt;
}

// The comma-separated "host[:port]" list of a sentinel or cluster URL, each a connection address;
// the first also fills options.host and options.address.
std::optional<base::Error> readSeeds(const UserInfoSpan& secret, std::string_view text, std::string_view hosts,
                                     std::string_view defaultPort, Options& options) {
  // A host list inside the user information is a password cut short at a "/".
  auto fault = [&](std::string message) {
    if (secret.overlaps(hosts)) return invalidUserinfo(secret, text);
    return base::Error{std::move(message)};
  };
  std::string_view rest = hosts;
  for (;;) {
    size_t comma = std::min(rest.find(','), rest.size());
    std::string_view piece = rest.substr(0, comma);
    if (piece.empty() && !hosts.empty()) {
      return fault(fmt::format("redis: empty address in URL host list: {}", hosts));
    }
    auto authority = boost::urls::parse_authority(piece);
    if (!authority) return fault(fmt::format("redis: invalid address in URL host list: {}", quote(piece)));
    std::string host = authority->host_type() == boost::urls::host_type::ipv6
                           ? std::string(authority->host_address())
                           : std::string(authority->host());
    if (host.empty()) host = kDefaultHost;
    std::string_view port = authority->port().empty() ? defaultPort : std::string_view(authority->port());
    if (options.seeds.empty()) {
      options.host = host;
      options.address = joinHostPort(host, port);
    }
    options.seeds.push_back(joinHostPort(host, port));
    if (comma == rest.size()) break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

// The path of a sentinel URL: the primary's name, then optionally the database number.
std::optional<base::Error> readSentinelPath(const boost::urls::url_view& url, const UserInfoSpan& secret,
                                            std::string_view text, Options& options) {
  std::string path = url.path();
  std::vector<std::string> pieces = pathPieces(path);
  bool secretPath = secret.overlaps(url.encoded_path());
  // An "@" in the path is the rest of a password that holds a "/".
  if (secretPath && path.find('@') != std::string::npos) return invalidUserinfo(secret, text);
  if (pieces.size() > 2) {
    if (secretPath) return invalidUserinfo(secret, text);
    return base::Error{"redis: invalid URL path: " + path};
  }
  if (pieces.empty()) {
    if (secretPath) return invalidUserinfo(secret, text);
    return base::Error{"redis: missing sentinel master name"};
  }
  options.masterName = pieces[0];
  if (pieces.size() == 2) {
    auto db = parseInteger(pieces[1]);
    if (!db) {
      if (secretPath) return invalidUserinfo(secret, text);
      return base::Error{"redis: invalid database number: " + quote(pieces[1])};
    }
    options.database = *db;
  }
  return std::nullopt;
}

struct Scheme {
  std::string_view name;
  Transport transport;
  Topology topology;
  std::string_view defaultPort;
};

constexpr Scheme kSchemes[] = {
    {"redis", Transport::tcp, Topology::server, "6379"},
    {"rediss", Transport::tls, Topology::server, "6379"},
    {"unix", Transport::unixSocket, Topology::server, ""},
    {"redis+sentinel", Transport::tcp, Topology::sentinel, "26379"},
    {"rediss+sentinel", Transport::tls, Topology::sentinel, "26379"},
    {"redis+cluster", Transport::tcp, Topology::cluster, "6379"},
    {"rediss+cluster", Transport::tls, Topology::cluster, "6379"},
};

const Scheme* findScheme(std::string_view name) {
  for (const Scheme& scheme : kSchemes) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

}  // namespace

base::Result<Options> parseUrl(std::string_view original) {
  const UserInfoSpan secret(original);
  const Scheme* known = findScheme(lower(original.substr(0, original.find("://"))));
  const bool multiHost = known != nullptr && known->topology != Topology::server;
  if (auto fault = checkSyntax(secret, original, multiHost)) return *fault;

  // The URL grammar knows one host: a list of them is parsed with its first host standing for all.
  // Error texts still quote the URL as given; the user information sits at the same place in both.
  std::string_view text = original;
  std::string_view hosts;
  std::string oneHost;
  if (multiHost && hostList(original).data() != nullptr) {
    hosts = hostList(original);
    size_t from = static_cast<size_t>(hosts.data() - original.data());
    oneHost = std::string(original.substr(0, from)) + std::string(hosts.substr(0, std::min(hosts.find(','), hosts.size()))) +
              std::string(original.substr(from + hosts.size()));
    text = oneHost;
  }
  const UserInfoSpan parsedSecret(text);
  // Boost.URL 1.81 asserts when "scheme:" is followed by exactly one character that cannot stand
  // in a path. An empty query or fragment ("redis:?", "redis:#") means the same as none.
  if (size_t colon = text.find(':'); colon != std::string_view::npos && colon + 2 == text.size()) {
    const char last = text.back();
    if (last == '?' || last == '#') {
      text.remove_suffix(1);
    } else if (last == '[' || last == ']') {
      return invalidCharacter(secret, text, text.size() - 1);
    }
  }
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return syntaxError(secret, original, fmt::format("malformed URL ({})", parsed.error().message()));
  const boost::urls::url_view& url = *parsed;

  Options options;
  std::string scheme = lower(url.scheme());
  const Scheme* form = findScheme(scheme);
  if (form == nullptr) return base::Error{"redis: invalid URL scheme: " + scheme};
  options.transport = form->transport;
  options.topology = form->topology;
  if (url.has_userinfo()) {
    options.username = url.user();
    options.hasPassword = url.has_password();
    if (options.hasPassword) options.password = url.password();
  }
  if (options.transport == Transport::unixSocket) {
    std::string path = url.path();
    bool blank = std::all_of(path.begin(), path.end(),
                             [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
    if (blank) return base::Error{"redis: empty unix socket path"};
    options.address = path;
    options.host = "";
  } else if (options.topology == Topology::server) {
    if (auto fault = readTcp(url, parsedSecret, original, options)) return *fault;
  } else {
    if (auto fault = readSeeds(secret, original, hosts, form->defaultPort, options)) return *fault;
    auto fault = options.topology == Topology::sentinel ? readSentinelPath(url, parsedSecret, original, options)
                                                        : readTcp(url, parsedSecret, original, options);
    if (fault) return *fault;
  }
  if (auto fault = readQuery(url, parsedSecret, original, options)) return *fault;
  if (options.topology == Topology::cluster && options.database != 0) {
    return base::Error{fmt::format("redis: cluster supports only database 0, got {}", options.database)};
  }
  return options;
}

}  // namespace redis
