/*
 * Turns a Redis URL into Options, or into the first fault found. parseUrl finds the scheme in
 * kSchemes, has the syntax checked, cuts a host list down to one host so that Boost.URL can parse
 * the text, and then fills the options in a fixed order: transport and topology, credentials,
 * addresses and path, query. The read functions return nullopt on success. Where a faulty piece
 * overlaps the user information, they return invalidUserinfo instead of an error that quotes the
 * piece.
 */
#include "redis/url.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>  // Boost.URL compiled into this one translation unit
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "redis/url_option_text.h"
#include "redis/url_query.h"
#include "redis/url_secret.h"
#include "redis/url_syntax.h"

namespace redis {
namespace {

using urlparse::invalidUserinfo;
using urlparse::UserInfoSpan;

// std::tolower is undefined for negative values, hence the cast to unsigned char before the call.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The path's pieces between "/", empty ones dropped.
std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> pieces;
  // The bound is inclusive, yet a start at the very end adds nothing, because a piece needs slash
  // > start. "/mymaster/2" gives "mymaster" and "2"; "//0/" gives just "0".
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

// Serves single servers and also cluster URLs, for which it runs after readSeeds and writes the
// first host again. The port "6379" used here equals the default of the cluster schemes in
// kSchemes, so the address stays that of the first seed; change them together.
std::optional<base::Error> readTcp(const boost::urls::url_view& url, const UserInfoSpan& secret,
                                   std::string_view text, Options& options) {
  // host() keeps the square brackets of an IPv6 address, host_address() leaves them out, so
  // joinHostPort gets the bare address.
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
  // With no piece the database keeps its default; "/3" selects database 3, and "/3/4" is refused
  // below.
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
std::optional<base::Error> readSeeds(const UserInfoSpan& secret, std::string_view text,
                                     std::string_view hosts, std::string_view defaultPort,
                                     Options& options) {
  // A host list inside the user information is a password cut short at a "/".
  auto fault = [&](std::string message) {
    if (secret.overlaps(hosts)) return invalidUserinfo(secret, text);
    return base::Error{std::move(message)};
  };
  std::string_view rest = hosts;
  for (;;) {
    size_t comma = std::min(rest.find(','), rest.size());
    std::string_view piece = rest.substr(0, comma);
    // An empty piece is a fault only in a list that has some text: "a," and "a,,b" fail, while a
    // wholly empty list passes and yields one seed, kDefaultHost with the default port.
    if (piece.empty() && !hosts.empty()) {
      return fault(fmt::format("redis: empty address in URL host list: {}", hosts));
    }
    auto authority = boost::urls::parse_authority(piece);
    if (!authority) {
      return fault(fmt::format("redis: invalid address in URL host list: {}", quote(piece)));
    }
    std::string host = authority->host_type() == boost::urls::host_type::ipv6
                           ? std::string(authority->host_address())
                           : std::string(authority->host());
    if (host.empty()) host = kDefaultHost;
    std::string_view port =
        authority->port().empty() ? defaultPort : std::string_view(authority->port());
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
std::optional<base::Error> readSentinelPath(const boost::urls::url_view& url,
                                            const UserInfoSpan& secret, std::string_view text,
                                            Options& options) {
  std::string path = url.path();
  std::vector<std::string> pieces = pathPieces(path);
  bool secretPath = secret.overlaps(url.encoded_path());
  // An "@" in the path is the rest of a password that holds a "/".
  if (secretPath && path.find('@') != std::string::npos) return invalidUserinfo(secret, text);
  // "/mymaster/2" gives the name "mymaster" and database 2; a third piece has no meaning and is
  // refused.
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

// defaultPort is read only for host lists, through readSeeds; readTcp has a default of its own.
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

// Compares exactly against the lower-case names, so callers lower the scheme first. The pointer
// refers to the constant table and stays valid.
const Scheme* findScheme(std::string_view name) {
  for (const Scheme& scheme : kSchemes) {
    if (scheme.name == name) return &scheme;
  }
  return nullptr;
}

}  // namespace

base::Result<Options> parseUrl(std::string_view original) {
  const UserInfoSpan secret(original);
  // Without "://" the substr call takes the whole text, so a URL such as "redis:x" finds no scheme
  // here and counts as single-host. The lookup that sets the options is made again on the parsed
  // scheme further down.
  const Scheme* known = findScheme(lower(original.substr(0, original.find("://"))));
  const bool multiHost = known != nullptr && known->topology != Topology::server;
  if (auto fault = urlparse::checkSyntax(secret, original, multiHost)) return *fault;

  // The URL grammar knows one host: a list of them is parsed with its first host standing for all.
  // Error texts still quote the URL as given; the user information sits at the same place in both.
  std::string_view text = original;
  std::string_view hosts;
  // Declared at function level because text, and through it the parsed url, are views into this
  // string until the function returns.
  std::string oneHost;
  if (multiHost && urlparse::hostList(original).data() != nullptr) {
    hosts = urlparse::hostList(original);
    size_t from = static_cast<size_t>(hosts.data() - original.data());
    oneHost = std::string(original.substr(0, from)) +
              std::string(hosts.substr(0, std::min(hosts.find(','), hosts.size()))) +
              std::string(original.substr(from + hosts.size()));
    text = oneHost;
  }
  // Pieces of url lie in text, so they are compared with this span; hosts is a piece of the
  // original and is compared with secret. Mixing the two up would compare positions in different
  // buffers.
  const UserInfoSpan parsedSecret(text);
  // Boost.URL 1.81 asserts when "scheme:" is followed by exactly one character that cannot stand
  // in a path. An empty query or fragment ("redis:?", "redis:#") means the same as none.
  if (size_t colon = text.find(':'); colon != std::string_view::npos && colon + 2 == text.size()) {
    // In "redis:?" the colon is at 5 and the size is 7, so last is the "?", and "redis:" is what
    // gets parsed.
    const char last = text.back();
    if (last == '?' || last == '#') {
      text.remove_suffix(1);
    } else if (last == '[' || last == ']') {
      return urlparse::invalidCharacter(secret, text, text.size() - 1);
    }
  }
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    return urlparse::syntaxError(secret, original,
                                 fmt::format("malformed URL ({})", parsed.error().message()));
  }
  const boost::urls::url_view& url = *parsed;

  Options options;
  std::string scheme = lower(url.scheme());
  const Scheme* form = findScheme(scheme);
  if (form == nullptr) return base::Error{"redis: invalid URL scheme: " + scheme};
  options.transport = form->transport;
  options.topology = form->topology;
  if (url.has_userinfo()) {
    options.username = url.user();
    // Kept apart from the password text, so that an empty password ("user:@host") differs from
    // none ("user@host").
    options.hasPassword = url.has_password();
    if (options.hasPassword) options.password = url.password();
  }
  if (options.transport == Transport::unixSocket) {
    std::string path = url.path();
    // all_of is true for an empty range, so a missing path is refused along with one made of white
    // space.
    bool blank = std::all_of(path.begin(), path.end(), [](char c) {
      return std::isspace(static_cast<unsigned char>(c)) != 0;
    });
    if (blank) return base::Error{"redis: empty unix socket path"};
    options.address = path;
    options.host = "";
  } else if (options.topology == Topology::server) {
    if (auto fault = readTcp(url, parsedSecret, original, options)) return *fault;
  } else {
    if (auto fault = readSeeds(secret, original, hosts, form->defaultPort, options)) return *fault;
    auto fault = options.topology == Topology::sentinel
                     ? readSentinelPath(url, parsedSecret, original, options)
                     : readTcp(url, parsedSecret, original, options);
    if (fault) return *fault;
  }
  if (auto fault = urlparse::readQuery(url, parsedSecret, original, options)) return *fault;
  // Checked last because the number can come from the path or from the query.
  if (options.topology == Topology::cluster && options.database != 0) {
    return base::Error{
        fmt::format("redis: cluster supports only database 0, got {}", options.database)};
  }
  return options;
}

}  // namespace redis
