/*
 * Runs parseUrl over tables of URLs and compares either the resulting options or the complete
 * error text, row by row. Two tests also pass the parsed options to effectiveSettings, to tell
 * what the parser stores from what the client finally uses. Two others cross broken URLs with
 * passwords and check that no piece of the password reaches an error. Each row is traced by its
 * URL, so a failure names the input that caused it. The error tables also fix which fault wins
 * when a URL has several.
 */
#include "redis/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace redis {
namespace {

using namespace std::chrono_literals;

TEST(ParseUrl, AddressCredentialsAndDatabase) {
  // One URL and the fields expected from it. hasPassword is separate from password because
  // "user@h" and "user:@h" both give an empty password, but only the second one states it.
  struct Case {
    const char* url;
    Transport transport;
    const char* address;
    const char* host;
    const char* username;
    const char* password;
    bool hasPassword;
    int64_t database;
  };
  // Port 6379 fills in for a missing or empty port, and an IPv6 host loses its brackets in host
  // but keeps them in address. Slashes around the database are ignored, so "//2//" is 2, and the
  // path is percent-decoded, so "%32" is 2 as well. A db option beats the path: "/2?db=5" gives 5.
  // For a Unix socket the path is the address, so the database can come only from the query.
  const Case cases[] = {
      {"redis://", Transport::tcp, "localhost:6379", "localhost", "", "", false, 0},
      {"REDIS://example.com", Transport::tcp, "example.com:6379", "example.com", "", "", false, 0},
      {"rediss://h:6380/", Transport::tls, "h:6380", "h", "", "", false, 0},
      {"redis://h:/", Transport::tcp, "h:6379", "h", "", "", false, 0},
      {"redis://[::1]:7000/3", Transport::tcp, "[::1]:7000", "::1", "", "", false, 3},
      {"redis://[::1]", Transport::tcp, "[::1]:6379", "::1", "", "", false, 0},
      {"redis://user@h", Transport::tcp, "h:6379", "h", "user", "", false, 0},
      {"redis://user:@h", Transport::tcp, "h:6379", "h", "user", "", true, 0},
      {"redis://:p%40ss@h//2//", Transport::tcp, "h:6379", "h", "", "p@ss", true, 2},
      {"redis://u%20x:pw@h/%32", Transport::tcp, "h:6379", "h", "u x", "pw", true, 2},
      {"redis://h/2?db=5", Transport::tcp, "h:6379", "h", "", "", false, 5},
      {"redis://h/-1", Transport::tcp, "h:6379", "h", "", "", false, -1},
      {"unix:///run/redis.sock?db=4", Transport::unixSocket, "/run/redis.sock", "", "", "", false, 4},
      {"Unix://u:pw@/tmp/a%20b.sock", Transport::unixSocket, "/tmp/a b.sock", "", "u", "pw", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseUrl(c.url);
    // A failed parse has no options to read, so this must stop the test before the dereferences
    // below; the rows after it do not run then.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->transport, c.transport);
    EXPECT_EQ(parsed->address, c.address);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->username, c.username);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->hasPassword, c.hasPassword);
    EXPECT_EQ(parsed->database, c.database);
  }
}

// An empty query or fragment right after the scheme (which Boost.URL 1.81 cannot parse) changes
// nothing.
TEST(ParseUrl, EmptyQueryOrFragmentAfterTheScheme) {
  // The bare scheme serves as the reference, so this test holds whatever the default address is.
  auto bare = parseUrl("redis:");
  ASSERT_TRUE(bare.ok()) << bare.error();
  for (const char* url : {"redis:?", "redis:#"}) {
    auto parsed = parseUrl(url);
    ASSERT_TRUE(parsed.ok()) << url << ": " << parsed.error();
    EXPECT_EQ(parsed->address, bare->address) << url;
  }
}

// The retry backoffs, the idle time and the pool order are read from the parsed options, so they
// hold their defaults before effectiveSettings is called. The other values are read from its
// result, which is where their defaults must have been filled in.
TEST(ParseUrl, DefaultsWhenNoOptionIsGiven) {
  auto parsed = parseUrl("redis://127.0.0.1:6379");
  ASSERT_TRUE(parsed.ok());
  auto s = effectiveSettings(*parsed);
  EXPECT_EQ(s.protocol, 3);
  EXPECT_EQ(s.maxRetries, 3);
  EXPECT_EQ(s.dialTimeout, 5s);
  EXPECT_EQ(s.readTimeout, 3s);
  EXPECT_EQ(s.writeTimeout, 3s);
  EXPECT_EQ(s.poolTimeout, 4s);
  EXPECT_EQ(s.poolSize, defaultPoolSize());
  EXPECT_EQ(parsed->minRetryBackoff, 8ms);
  EXPECT_EQ(parsed->maxRetryBackoff, 512ms);
  EXPECT_EQ(parsed->connMaxIdleTime, 30min);
  EXPECT_FALSE(parsed->poolFifo);
}

// Follows each option from its text to its field. Durations take units, fractions and sums, so
// "1.5ms" is 1500us and "1m30s" is 90s, while a bare "10" counts as seconds. Of the two pool_size
// values the later one, 9, wins. idle_timeout and max_conn_age set the same fields as
// conn_max_idle_time and conn_max_lifetime, which the second URL uses.
TEST(ParseUrl, QueryOptions) {
  auto parsed = parseUrl(
      "redis://h?protocol=2&client_name=svc+a&max_retries=-1&min_retry_backoff=1.5ms"
      "&max_retry_backoff=-1&dial_timeout=1m30s&read_timeout=-1&write_timeout=250ms&pool_fifo=true"
      "&pool_size=7&pool_size=9&pool_timeout=0&min_idle_conns=1&max_idle_conns=2&max_active_conns=3"
      "&idle_timeout=10&max_conn_age=2h&client_name=");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Options& o = *parsed;
  EXPECT_EQ(o.protocol, 2);
  EXPECT_EQ(o.clientName, "");  // the last value is empty: absent
  EXPECT_EQ(o.maxRetries, -1);
  EXPECT_EQ(o.minRetryBackoff, 1500us);
  // Only the sign is checked for a bare "-1": a negative duration is what matters here, not its
  // size. A negative value with a unit is kept exactly, as the "-5s" below shows.
  EXPECT_LT(o.maxRetryBackoff, Duration::zero());
  EXPECT_EQ(o.dialTimeout, 90s);
  EXPECT_LT(o.readTimeout, Duration::zero());
  EXPECT_EQ(o.writeTimeout, 250ms);
  EXPECT_TRUE(o.poolFifo);
  EXPECT_EQ(o.poolSize, 9);
  // An explicit 0 is stored as a negative duration, not as zero, which keeps it distinct from an
  // option that was not given.
  EXPECT_LT(o.poolTimeout, Duration::zero());
  EXPECT_EQ(o.minIdleConns, 1);
  EXPECT_EQ(o.maxIdleConns, 2);
  EXPECT_EQ(o.maxActiveConns, 3);
  EXPECT_EQ(o.connMaxIdleTime, 10s);
  EXPECT_EQ(o.connMaxLifetime, 2h);
  auto s = effectiveSettings(o);
  EXPECT_EQ(s.poolTimeout, 30s);  // no read limit: the long pool wait
  // The parsed options keep the -1 as written; only the effective settings turn it into zero
  // retries.
  EXPECT_EQ(s.maxRetries, 0);

  auto named = parseUrl("redis://h?client_name=svc+a&conn_max_idle_time=-5s&conn_max_lifetime=1s");
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->clientName, "svc a");
  EXPECT_EQ(named->connMaxIdleTime, -5s);
  EXPECT_EQ(named->connMaxLifetime, 1s);

  // An empty query before a fragment, and pieces without a value or a name.
  for (const char* url : {"unix:/tmp/r.sock?#x", "redis://h?&&db=2&#x", "redis://h?db=2&db&pool_size="}) {
    SCOPED_TRACE(url);
    auto odd = parseUrl(url);
    // Success is all that is checked. The last URL also shows that a bare "db" after "db=2" and an
    // empty pool_size are no faults.
    ASSERT_TRUE(odd.ok()) << odd.error();
  }
}

TEST(ParseUrl, ErrorTexts) {
  struct Case {
    const char* url;
    const char* error;
  };
  // Several rows carry two faults to fix their order. A bad path is reported before the query is
  // judged, and a bad value before an unknown option, so "foo=1&pool_size=x" names pool_size.
  // Among bad values the order in the URL does not decide: max_retries is named although pool_size
  // stands first. Unknown options are listed together, decoded and sorted, so "foo=1&bar=2" gives
  // "bar, foo" and an empty name comes first. When both names of one setting are given, the
  // older-style idle_timeout or max_conn_age becomes the unexpected one.
  const Case cases[] = {
      {"ftp://h", "redis: invalid URL scheme: ftp"},
      {"FTP://h", "redis: invalid URL scheme: ftp"},
      {"localhost:6379", "redis: invalid URL scheme: localhost"},
      {"redis://h/x", "redis: invalid database number: \"x\""},
      {"redis://h/x?db=1", "redis: invalid database number: \"x\""},
      {"redis://h/2/3", "redis: invalid URL path: /2/3"},
      {"redis://h/a%22b", "redis: invalid database number: \"a\\\"b\""},
      {"unix://", "redis: empty unix socket path"},
      {"unix://%20%09", "redis: empty unix socket path"},
      {"redis://h?db=x&pool_size=y", "redis: invalid database number: parsing \"x\": invalid syntax"},
      {"redis://h?db=99999999999999999999",
       "redis: invalid database number: parsing \"99999999999999999999\": value out of range"},
      {"redis://h?protocol=3.0", "redis: invalid protocol number: parsing \"3.0\": invalid syntax"},
      {"redis://h?pool_size=%2B&max_retries=x", "redis: invalid max_retries number: parsing \"x\": invalid syntax"},
      {"redis://h?dial_timeout=5x", "redis: invalid dial_timeout duration: time: unknown unit \"x\" in duration \"5x\""},
      {"redis://h?read_timeout=1.5", "redis: invalid read_timeout duration: time: missing unit in duration \"1.5\""},
      {"redis://h?write_timeout=s", "redis: invalid write_timeout duration: time: invalid duration \"s\""},
      {"redis://h?pool_fifo=yes",
       "redis: invalid pool_fifo boolean: expected true/false/1/0 or an empty string, got \"yes\""},
      {"redis://h?pool_fifo=TRUE&min_idle_conns=x",
       "redis: invalid pool_fifo boolean: expected true/false/1/0 or an empty string, got \"TRUE\""},
      {"redis://h?foo=1&bar=2", "redis: unexpected option: bar, foo"},
      {"redis://h?a%20b=1&c+d=&=x", "redis: unexpected option: , a b, c d"},
      {"redis://h?foo=1&pool_size=x", "redis: invalid pool_size number: parsing \"x\": invalid syntax"},
      {"redis://h?conn_max_idle_time=1s&idle_timeout=2s", "redis: unexpected option: idle_timeout"},
      {"redis://h?conn_max_lifetime=1s&max_conn_age=2s&z=", "redis: unexpected option: max_conn_age, z"},
      {"redis://:secret@h:abc/", "parse \"redis://:xxxxx@h:abc/\": invalid port \":abc\" after host"},
      {"redis://u:secret@[::1]x/", "parse \"redis://u:xxxxx@[::1]x/\": invalid port \"x\" after host"},
      {"redis://u:secret@h/%zz", "parse \"redis://u:xxxxx@h/%zz\": invalid URL escape \"%zz\""},
      {"redis://h/\x01", "parse \"redis://h/\\x01\": net/url: invalid control character in URL"},
      // Boost.URL 1.81 asserts on a scheme followed by one character outside the URI grammar.
      {"redis:{", "parse \"redis:{\": malformed URL (invalid character \"{\")"},
      {"redis://u:secret@h/x|y", "parse \"redis://u:xxxxx@h/x|y\": malformed URL (invalid character \"|\")"},
      {"redis:[", "parse \"redis:[\": malformed URL (invalid character \"[\")"},
      {"ftp:#", "redis: invalid URL scheme: ftp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseUrl(c.url);
    ASSERT_FALSE(parsed.ok());
    // The whole text is compared, so a change of wording, quoting or masking in the parser has to
    // be matched in these rows.
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Each URL has a well-formed password and breaks somewhere after it: in the port, the bracket, the
// path or the query. Only the absence of the password is checked; the wording is left to the exact
// tables.
TEST(ParseUrl, MalformedUrlNeverShowsThePassword) {
  for (const char* url : {"redis://u:hunter2@h:99x", "redis://u:hunter2@[::1/", "redis://u:hunter2@h/a b",
                          "redis://u:hunter2@h?%g1", "rediss://:hunter2@h:-1/"}) {
    SCOPED_TRACE(url);
    auto parsed = parseUrl(url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos) << parsed.error();
  }
}

// A password may hold characters that end the user information early in the URL grammar; whatever
// the parser then makes of the rest, no error text shows any piece of the password.
TEST(ParseUrl, ErrorTextsNeverShowAPasswordHoldingDelimiters) {
  // Each secret is put unescaped into each template. The digits and option names in some of them
  // let the remains of a cut password look like a port, a database or a query option, which are
  // values the parser would otherwise quote.
  const char* secrets[] = {"Qz/Wk",          "Qz?Wk",          "Qz#Wk",        "Qz@Wk",
                           "Qz:Wk/Jx",       "12/48",          "580?db=812",   "401#285",
                           "Qz?pool_size=Wk", "Qz?foo=Wk&Jx",  "Qz/2/5",       "2/5?db=Wk#Jx@Yv",
                           "Qz%zzWk",        "Qz|Wk",          "Qz%2FWk/Jx"};
  const char* templates[] = {"redis://:{}@localhost:6379", "redis://user:{}@h:abc/", "redis://u:{}@h/x",
                             "rediss://:{}@h?db=z",        "unix://:{}@/tmp/s",       "redis://:{}@h/%zz",
                             "redis://:{}@h/1?pool_fifo=x", "redis://:{}@[::1]x",     "redis://{}@h:abc"};
  int failures = 0;
  for (std::string_view secret : secrets) {
    std::vector<std::string> pieces;
    for (size_t start = 0; start < secret.size();) {
      // Splits the secret at its delimiters, since an error could leak one part without the rest:
      // "Qz%2FWk/Jx" gives "Qz", "2FWk" and "Jx". The clamp ends the last piece at the end of the
      // text, and adjacent delimiters add no empty piece, which would be found in any error.
      size_t end = std::min(secret.find_first_of("/?#@:=&%|", start), secret.size());
      if (end > start) pieces.emplace_back(secret.substr(start, end - start));
      start = end + 1;
    }
    for (std::string_view form : templates) {
      std::string url(form);
      url.replace(url.find("{}"), 2, secret);
      SCOPED_TRACE(url);
      auto parsed = parseUrl(url);
      if (parsed.ok()) continue;
      ++failures;
      for (const auto& piece : pieces) {
        // A single character such as the "2" of "Qz/2/5" can turn up in a message by chance, and a
        // piece that is also in the template, such as "db" in the one ending "?db=z", may be
        // quoted rightly. Neither would prove a leak.
        if (piece.size() < 2 || form.find(piece) != std::string_view::npos) continue;
        EXPECT_EQ(parsed.error().find(piece), std::string::npos) << piece << " in " << parsed.error();
      }
    }
  }
  // Guards against a loop that checks nothing: 15 secrets in 9 templates make 135 URLs, and more
  // than 100 of them must fail to parse.
  EXPECT_GT(failures, 100);

  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"redis://:se/cret@localhost:6379", "parse \"redis://xxxxx@localhost:6379\": net/url: invalid userinfo"},
      {"redis://:pa?ss@h:1", "parse \"redis://xxxxx@h:1\": net/url: invalid userinfo"},
      {"redis://:12/34@h", "parse \"redis://xxxxx@h\": net/url: invalid userinfo"},
      {"redis://:1?db=x@h", "parse \"redis://xxxxx@h\": net/url: invalid userinfo"},
      {"redis://u:se%zzcret@h", "parse \"redis://xxxxx@h\": net/url: invalid userinfo"},
      {"redis://u:se|cret@h/", "parse \"redis://xxxxx@h/\": net/url: invalid userinfo"},
      {"redis://u:p@ss@h:abc", "parse \"redis://xxxxx@h:abc\": invalid port \":abc\" after host"},
      // An "@" after the host masks more than needed, never less.
      {"redis://h/?client_name=a@b&pool_size=x", "redis: invalid pool_size number: parsing \"x\": invalid syntax"},
      {"redis://h/?client_name=a@b&db=%zz", "parse \"redis://xxxxx@b&db=%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseUrl(c.url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
  // An "@" in an option value still parses as before.
  auto named = parseUrl("redis://h/?client_name=a@b");
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->clientName, "a@b");
}

TEST(ParseUrl, SentinelAndClusterForms) {
  struct Case {
    const char* url;
    Topology topology;
    Transport transport;
    std::vector<std::string> seeds;
    const char* masterName;
    int64_t database;
    const char* username;
    const char* password;
    const char* sentinelUsername;
    const char* sentinelPassword;
  };
  // Each seed gets the default port of its form, 26379 for Sentinel and 6379 for a cluster, so "b"
  // becomes "b:26379" and "h" becomes "h:6379"; an empty host becomes localhost. On Sentinel the
  // first path segment is the master name and the second the database, so "/my%20master/4" gives
  // "my master" and 4. The names and passwords of the servers and of the sentinels are kept apart.
  const Case cases[] = {
      {"redis+sentinel://127.0.0.1:26379/mymaster", Topology::sentinel, Transport::tcp, {"127.0.0.1:26379"},
       "mymaster", 0, "", "", "", ""},
      {"REDIS+SENTINEL://u:pw@a:1,b,[::1]:3/my%20master/4?sentinel_username=su&sentinel_password=s%26p",
       Topology::sentinel, Transport::tcp, {"a:1", "b:26379", "[::1]:3"}, "my master", 4, "u", "pw", "su", "s&p"},
      {"rediss+sentinel://:/m?db=2&pool_size=3", Topology::sentinel, Transport::tls, {"localhost:26379"}, "m", 2,
       "", "", "", ""},
      {"redis+cluster://a:7000,b:7001", Topology::cluster, Transport::tcp, {"a:7000", "b:7001"}, "", 0, "", "", "",
       ""},
      {"rediss+cluster://:pw@[::1]:7000,h/0?read_timeout=1s", Topology::cluster, Transport::tls,
       {"[::1]:7000", "h:6379"}, "", 0, "", "pw", "", ""},
      {"redis+cluster://a:7000?db=0", Topology::cluster, Transport::tcp, {"a:7000"}, "", 0, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseUrl(c.url);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->topology, c.topology);
    EXPECT_EQ(parsed->transport, c.transport);
    EXPECT_EQ(parsed->seeds, c.seeds);
    // The first seed doubles as the address, so each row must list at least one seed.
    EXPECT_EQ(parsed->address, c.seeds.front());
    EXPECT_EQ(parsed->masterName, c.masterName);
    EXPECT_EQ(parsed->database, c.database);
    EXPECT_EQ(parsed->username, c.username);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->sentinelUsername, c.sentinelUsername);
    EXPECT_EQ(parsed->sentinelPassword, c.sentinelPassword);
    // The expected flag is derived from the password column, so this table cannot express a
    // sentinel password that is given but empty.
    EXPECT_EQ(parsed->hasSentinelPassword, *c.sentinelPassword != '\0');
  }
  // Every option of a single server applies to each server of the other forms.
  auto options = parseUrl("redis+sentinel://s:1/m?pool_size=7&dial_timeout=250ms&max_retries=-1&client_name=x");
  ASSERT_TRUE(options.ok()) << options.error();
  EXPECT_EQ(options->poolSize, 7);
  EXPECT_EQ(options->dialTimeout, 250ms);
  EXPECT_EQ(options->maxRetries, -1);
  EXPECT_EQ(options->clientName, "x");
  // One server: a comma belongs to the host name as before, and the sentinel options are unknown.
  auto single = parseUrl("redis://a,b:1/2");
  ASSERT_TRUE(single.ok()) << single.error();
  EXPECT_EQ(single->topology, Topology::server);
  EXPECT_EQ(single->address, "a,b:1");
  // Only the multi-server forms fill the seeds; a single server is described by its address alone.
  EXPECT_TRUE(single->seeds.empty());
}

TEST(ParseUrl, SentinelAndClusterErrorTexts) {
  struct Case {
    const char* url;
    const char* error;
  };
  // An empty entry as in "a:1,,b:2" has no port to object to, so it is reported later as an empty
  // address with the whole list quoted. A cluster refuses a database other than 0 whether it comes
  // from the path or the query. The name of a secret option is decoded before it is matched, so
  // "sentinel%5Fpassword" is masked as well, and a fault inside its value is reported without
  // quoting the broken piece.
  const Case cases[] = {
      {"redis+sentinel://a:1,b:2", "redis: missing sentinel master name"},
      {"redis+sentinel://a:1//?db=1", "redis: missing sentinel master name"},
      {"redis+sentinel", "parse \"redis+sentinel\": malformed URL (need more)"},
      {"redis+sentinel:", "redis: missing sentinel master name"},
      {"redis+sentinel://a:1/m/x", "redis: invalid database number: \"x\""},
      {"redis+sentinel://a:1/m/1/2", "redis: invalid URL path: /m/1/2"},
      {"redis+sentinel://a:1/m?db=x", "redis: invalid database number: parsing \"x\": invalid syntax"},
      {"redis+sentinel://a:1,,b:2/m", "redis: empty address in URL host list: a:1,,b:2"},
      {"redis+sentinel://a:1,/m", "redis: empty address in URL host list: a:1,"},
      {"redis+sentinel://a:1,b:x/m", "parse \"redis+sentinel://a:1,b:x/m\": invalid port \":x\" after host"},
      {"redis+sentinel://u:secret@a:1,[::1/m", "parse \"redis+sentinel://u:xxxxx@a:1,[::1/m\": missing ']' in host"},
      {"redis+sentinel://a:1/m?foo=1&sentinel_user=x", "redis: unexpected option: foo, sentinel_user"},
      {"redis://a:1?sentinel_password=pw", "redis: unexpected option: sentinel_password"},
      {"redis+cluster://a:1?sentinel_username=u", "redis: unexpected option: sentinel_username"},
      {"redis+cluster://a:1,b:2/3", "redis: cluster supports only database 0, got 3"},
      {"redis+cluster://a:1?db=2", "redis: cluster supports only database 0, got 2"},
      {"redis+cluster://a:1/1/2", "redis: invalid URL path: /1/2"},
      {"redis+cluster://a:1/x", "redis: invalid database number: \"x\""},
      {"redis+foo://a:1", "redis: invalid URL scheme: redis+foo"},
      // The sentinel password is masked wherever the URL is quoted.
      {"redis+sentinel://:pw@a:1/m?sentinel_password=hunter2&x=%zz",
       "parse \"redis+sentinel://:xxxxx@a:1/m?sentinel_password=xxxxx&x=%zz\": invalid URL escape \"%zz\""},
      {"redis+sentinel://a:1/m?sentinel%5Fpassword=hunter2#\x01",
       "parse \"redis+sentinel://a:1/m?sentinel%5Fpassword=xxxxx#\\x01\": net/url: invalid control character in URL"},
      {"redis+sentinel://a:1/m?sentinel_password=hun%zzter2",
       "parse \"redis+sentinel://a:1/m?sentinel_password=xxxxx\": net/url: invalid value of a secret option"},
      {"redis+sentinel://a:1/m?sentinel_password=hun|ter2",
       "parse \"redis+sentinel://a:1/m?sentinel_password=xxxxx\": net/url: invalid value of a secret option"},
      // A password holding "/" or "," is never read as hosts or a master name.
      {"redis+sentinel://:1/0@h:1/", "parse \"redis+sentinel://xxxxx@h:1/\": net/url: invalid userinfo"},
      {"redis+sentinel://:,/x@h:1/m", "parse \"redis+sentinel://xxxxx@h:1/m\": net/url: invalid userinfo"},
      {"redis+cluster://:pa/ss@h:1", "parse \"redis+cluster://xxxxx@h:1\": net/url: invalid userinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parseUrl(c.url);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace redis
