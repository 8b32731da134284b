// Access control through the real binary: which requests each kind of credential gets through,
// the token file read again on SIGHUP, the rate limit, and the start-up faults of both settings.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access/token_set.h"
#include "redis/testing/redis_server.h"
#include "tests/answer_check.h"
#include "tests/http_client.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::freePort;
using testing::HttpClient;
using testing::ServiceProcess;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Both tokens are sent in plain text in the Authorization header, while the token file lists them
// by SHA-256 digest. The tests can therefore search the service's log for the token itself and for
// its digest separately.
const std::string kReadToken = "read-2f1c9a7e04d8b35e";
const std::string kWriteToken = "write-8b0e6d2a5c7f9134";

// Writes each digest byte as two lower-case hex digits, so the 32 bytes of a SHA-256 give the 64
// digits that a token line needs.
std::string digestHex(const std::string& token) {
  std::string out;
  // Room for two digits and the terminating NUL that snprintf writes.
  char hex[3];
  // The byte has to be unsigned: a negative signed char would be widened to an int such as
  // ffffff8b, and the buffer would keep "ff" instead of "8b".
  for (unsigned char byte : sha256(token)) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    out += hex;
  }
  return out;
}

// One complete line of the token file, newline included, so that lines can be joined with + to
// build a file.
std::string digestLine(const std::string& scope, const std::string& token) {
  return scope + " sha256:" + digestHex(token) + "\n";
}

// A token file in the Redis server's temporary folder, rewritten by write().
struct TokenFile {
  // Only works out the path; no file exists there until write() is called, so a test has to write
  // before it starts a service that reads the file.
  explicit TokenFile(const redis::testing::RedisServer& redisServer)
      : path(redisServer.dir() + "/tokens") {}
  // The temporary stream is closed at the end of the statement, so the new text is in the file
  // before a test goes on to send SIGHUP.
  void write(const std::string& text) const { std::ofstream(path, std::ios::trunc) << text; }
  std::string path;
};

Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// The status line of a GET /events, which streams on and is never read to its end.
int eventStreamStatus(uint16_t port, const Headers& headers) {
  // Speaks HTTP over a bare socket, because a client that waits for the end of the answer would
  // never return from a stream. It reads just far enough to see the status and then closes the
  // connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  // MSG_NOSIGNAL turns a connection closed by the service into an error return; a SIGPIPE would
  // end the whole test program.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
  std::string head;
  char buffer[512];
  // TCP may deliver the status line in pieces, so reading goes on until its line end has arrived,
  // or until the connection closes or fails.
  while (head.find("\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  // In "HTTP/1.1 200 OK" the code starts after the nine characters "HTTP/1.1 ", so substr(9, 3) is
  // "200". Anything too short to hold a code gives -1, which equals no real status.
  return head.size() > 12 ? std::stoi(head.substr(9, 3)) : -1;
}

// The settings common to the tests here; each adds its own entries to the returned map before the
// process is started.
std::map<std::string, std::string> environmentFor(const redis::testing::RedisServer& redisServer,
                                                  uint16_t port) {
  return {{"REDIS_URL", redisServer.url()}, {"PORT", std::to_string(port)}};
}

// The value of one series in a text-format scrape; -1 when absent.
double seriesValue(const std::string& body, const std::string& series) {
  // The newline in front ties the match to the start of a line, and the space behind it rules out
  // a longer name that begins the same way. Those two characters are also why the value starts at
  // size() + 2.
  const size_t at = body.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stod(body.substr(at + series.size() + 2));
}

// Sends each route with each credential over one client, and afterwards compares the service's
// refusal counters with the refusals the test itself counted.
TEST(Access, EveryRouteAnswersEachKindOfCredential) {
  redis::testing::RedisServer redisServer;
  const TokenFile tokens(redisServer);
  // The first line is a comment, which the parser has to skip without counting it as a token or
  // failing.
  tokens.write("# the monitoring\n" + digestLine("read", kReadToken) +
               digestLine("write", kWriteToken));
  const uint16_t port = freePort();
  auto environment = environmentFor(redisServer, port);
  environment["API_TOKENS_FILE"] = tokens.path;
  ServiceProcess service(environment);
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient client(port);
  const std::string peer = R"({"id":"p1","address":"10.0.0.5","port":7400,"connected":true})";
  // The lookups of /peers/p1 further down need this peer to exist. It also shows that the write
  // token works before the table is walked.
  ASSERT_EQ(client.send("POST", "/peers", peer, bearer(kWriteToken)).status, 201);

  // The number columns follow the order of `credentials` below. Credentials are judged before the
  // route: /nowhere is 401 without a valid token and 404 with one, and PUT /peers is 403 for the
  // read token but 405 for the write token. HEAD passes with the read scope and only then meets
  // 405. /health and /ready need no token, and even POST /health gets the router's 405. Row order
  // matters as well, since the DELETE needs the peer to be there.
  const struct {
    const char* method;
    const char* target;
    int none, read, write, unknown, basic;
  } routes[] = {
      {"GET", "/health", 200, 200, 200, 200, 200},
      {"GET", "/ready", 200, 200, 200, 200, 200},
      {"GET", "/status", 401, 200, 200, 401, 401},
      {"HEAD", "/status", 401, 405, 405, 401, 401},
      {"GET", "/peers", 401, 200, 200, 401, 401},
      {"GET", "/peers/best?count=3", 401, 200, 200, 401, 401},
      {"GET", "/peers/p1", 401, 200, 200, 401, 401},
      {"GET", "/subnets", 401, 200, 200, 401, 401},
      {"GET", "/metrics", 401, 200, 200, 401, 401},
      {"GET", "/events", 401, 200, 200, 401, 401},
      {"POST", "/peers", 401, 403, 201, 401, 401},
      {"DELETE", "/peers/p1", 401, 403, 200, 401, 401},
      {"GET", "/nowhere", 401, 404, 404, 401, 401},
      {"PUT", "/peers", 401, 403, 405, 401, 401},
      {"POST", "/health", 405, 405, 405, 405, 405},
  };
  // "unknown" differs from the read token in its last digit only, so a comparison of a prefix
  // would let it through. "basic" carries a valid token under the wrong scheme, which has to count
  // as no credential.
  const std::pair<const char*, Headers> credentials[] = {
      {"none", {}},
      {"read", bearer(kReadToken)},
      {"write", bearer(kWriteToken)},
      {"unknown", bearer("read-2f1c9a7e04d8b35f")},
      {"basic", {{"Authorization", "Basic " + kReadToken}}},
  };
  // Counted from the answers received. With the table as it stands this comes to 36
  // unauthenticated (twelve routes, three credentials each) and 3 forbidden (POST, DELETE and PUT
  // with the read token).
  int unauthenticated = 0;
  int forbidden = 0;
  testing::AnswerCheck answers;
  for (const auto& route : routes) {
    // Indexed by the same i as `credentials`, so the two orders must stay in step.
    const int expected[] = {route.none, route.read, route.write, route.unknown, route.basic};
    for (size_t i = 0; i < std::size(credentials); ++i) {
      const auto& [name, headers] = credentials[i];
      SCOPED_TRACE(std::string(route.method) + " " + route.target + " with " + name);
      // A granted /events never ends, so it goes over the bare socket and is not recorded for the
      // description check. A refused one ends like any other answer and takes the normal path
      // below, where it is counted too.
      if (std::string_view(route.target) == "/events" && expected[i] == 200) {
        EXPECT_EQ(eventStreamStatus(port, headers), 200);
        continue;
      }
      // The peer is the body of POST requests only; the other methods are sent without one.
      const auto answer = client.send(route.method, route.target,
                                      std::string(route.method) == "POST" ? peer : "", headers);
      EXPECT_EQ(answer.status, expected[i]) << answer.body;
      // A HEAD answer has no body to check against the description.
      if (std::string(route.method) != "HEAD") answers.record(route.method, route.target, answer);
      if (answer.status == 401) {
        ++unauthenticated;
        EXPECT_EQ(answer.header("WWW-Authenticate"), R"(Bearer realm="velquor")");
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
        if (std::string(route.method) != "HEAD") {
          EXPECT_EQ(answer.body, "Unauthorized\n");
        }
      } else {
        // Comparing with nullopt demands that the header is absent, not merely empty: the
        // challenge belongs to 401 alone, and a 403 must not carry it.
        EXPECT_EQ(answer.header("WWW-Authenticate"), std::nullopt);
      }
      if (answer.status == 403) {
        ++forbidden;
        EXPECT_EQ(answer.body, "Forbidden\n");
      }
    }
  }

  EXPECT_EQ(answers.complaints(VELQUOR_DOCS_DIR), "");

  // The scrape is made with a valid token, so it adds nothing to the two counters it is about to
  // read.
  const std::string metrics = client.send("GET", "/metrics", "", bearer(kReadToken)).body;
  EXPECT_EQ(seriesValue(metrics, R"(velquor_http_refused_total{reason="unauthenticated"})"),
            unauthenticated) << metrics;
  EXPECT_EQ(seriesValue(metrics, R"(velquor_http_refused_total{reason="forbidden"})"), forbidden);
  // No RATE_LIMIT is set here, so the series must be missing altogether, which seriesValue()
  // reports as -1, rather than present with 0.
  EXPECT_EQ(seriesValue(metrics, R"(velquor_http_refused_total{reason="rate_limited"})"), -1);
  EXPECT_EQ(service.log().find(kReadToken), std::string::npos) << service.log();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

// Runs through two reloads on one running service: a good file that swaps one token for another,
// then a bad file that must change nothing.
TEST(Access, HangUpReplacesTheTokensOnLiveConnectionsAndABadFileKeepsThem) {
  redis::testing::RedisServer redisServer;
  const TokenFile tokens(redisServer);
  tokens.write(digestLine("read", kReadToken));
  const uint16_t port = freePort();
  auto environment = environmentFor(redisServer, port);
  environment["API_TOKENS_FILE"] = tokens.path;
  ServiceProcess service(environment);
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient client(port);  // one connection throughout: a reload must not close it
  ASSERT_EQ(client.send("GET", "/status", "", bearer(kReadToken)).status, 200);
  // Shows that the write token is unknown at first, so that its 200 after the reload can only come
  // from the new file.
  ASSERT_EQ(client.send("GET", "/status", "", bearer(kWriteToken)).status, 401);

  tokens.write(digestLine("write", kWriteToken));
  service.signal(SIGHUP);
  // The signal is handled asynchronously. Waiting for this log line keeps the next requests from
  // reaching the service while the old tokens are still in use.
  ASSERT_TRUE(service.waitForLog("Reloaded API tokens from " + tokens.path + " (1 token)\n"))
      << service.log();
  EXPECT_EQ(client.send("GET", "/status", "", bearer(kReadToken)).status, 401);
  EXPECT_EQ(client.send("GET", "/status", "", bearer(kWriteToken)).status, 200);

  tokens.write(digestLine("read", kReadToken) + "read " + kReadToken + "\n");
  service.signal(SIGHUP);
  ASSERT_TRUE(service.waitForLog("Kept the API tokens in use: API_TOKENS_FILE " + tokens.path +
                                 ": line 2: expected `sha256:` and 64 hex digits after the "
                                 "scope\n"))
      << service.log();
  EXPECT_EQ(client.send("GET", "/status", "", bearer(kWriteToken)).status, 200);
  // Would be 200 if the valid first line of the rejected file had been taken over.
  EXPECT_EQ(client.send("GET", "/status", "", bearer(kReadToken)).status, 401);

  // The rejected line contained the plain token, so this also shows that the error message names
  // the line without quoting it. Digests are kept out of the log in the same way.
  EXPECT_EQ(service.log().find(kReadToken), std::string::npos) << service.log();
  EXPECT_EQ(service.log().find(digestHex(kReadToken)), std::string::npos) << service.log();
  EXPECT_EQ(service.log().find(digestHex(kWriteToken)), std::string::npos) << service.log();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

// Without a reloadable setting SIGHUP keeps its default action, as the process always had.
TEST(Access, HangUpEndsAServiceWithNothingToReload) {
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  auto environment = environmentFor(redisServer, port);
  // A rate limit is a valid setting but has no file to read again, so it alone must not make the
  // service catch SIGHUP.
  environment["RATE_LIMIT"] = "100";
  ServiceProcess service(environment);
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  service.signal(SIGHUP);
  // Death by a signal is reported as 128 plus its number, as a shell does; for SIGHUP, which is 1,
  // that makes 129.
  EXPECT_EQ(service.waitForExit(), 128 + SIGHUP) << service.log();
}

TEST(Access, RateLimitRefusesWithRetryAfterBeforeTheTokenAndRecovers) {
  redis::testing::RedisServer redisServer;
  const TokenFile tokens(redisServer);
  tokens.write(digestLine("read", kReadToken));
  const uint16_t port = freePort();
  auto environment = environmentFor(redisServer, port);
  environment["API_TOKENS_FILE"] = tokens.path;
  // A burst of 2 and one more request every 10 s: the requests below that expect a refusal come
  // well within 10 s of the burst, however busy the machine.
  environment["RATE_LIMIT"] = "0.1/2";
  ServiceProcess service(environment);
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  HttpClient client(port);

  // The bucket holds two requests. This bad token uses up the first although it is answered 401,
  // the good one below uses the second, and the third request finds the bucket empty.
  EXPECT_EQ(client.send("GET", "/status", "", bearer("guess")).status, 401);
  EXPECT_EQ(client.send("GET", "/status", "", bearer(kReadToken)).status, 200);
  const auto refused = client.send("GET", "/status", "", bearer(kReadToken));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests\n");
  const std::string retryAfter = refused.header("Retry-After").value_or("");
  // The whole seconds until the bucket holds a request again: 10 just after the burst, less as
  // time passes, never 0.
  const bool wholeSeconds = !retryAfter.empty() && retryAfter.size() <= 2 &&
                            retryAfter.find_first_not_of("0123456789") == std::string::npos;
  // At 0.1 requests a second one more is due after 1 / 0.1 = 10 s, hence the upper bound. The &&
  // chain stops before std::stoi when the text is not a short run of digits, so a malformed header
  // fails the check instead of throwing.
  EXPECT_TRUE(wholeSeconds && std::stoi(retryAfter) >= 1 && std::stoi(retryAfter) <= 10)
      << retryAfter;
  // A guess is refused by the limit too, before its token is looked at.
  EXPECT_EQ(client.send("GET", "/status", "", bearer("guess")).status, 429);
  // The bucket is empty at this point, so ten probes in a row succeed only because probes are
  // exempt from the limit.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(client.send("GET", "/health").status, 200);
    EXPECT_EQ(client.send("GET", "/ready").status, 200);
  }

  // Polls until the bucket has refilled, which takes about 10 s, with a generous deadline for slow
  // machines. Refused requests must cost nothing: if they did, a poll every 100 ms would keep the
  // bucket empty.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string metrics;
  for (;;) {
    const auto answer = client.send("GET", "/metrics", "", bearer(kReadToken));
    if (answer.status == 200) {
      metrics = answer.body;
      break;
    }
    // While waiting, 429 is the only acceptable refusal; any other status ends the test at once
    // instead of being retried.
    ASSERT_EQ(answer.status, 429);
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(100ms);
  }
  // Two refusals are certain from the requests above; each poll that came too early adds another,
  // so the exact number depends on timing.
  EXPECT_GE(seriesValue(metrics, R"(velquor_http_refused_total{reason="rate_limited"})"), 2);
  // Exactly one, from the first guess. The second guess was stopped by the limit and never counted
  // as unauthenticated.
  EXPECT_EQ(seriesValue(metrics, R"(velquor_http_refused_total{reason="unauthenticated"})"), 1);
  // With a token file set the series exists from the start, so it reads 0 here and not the -1 of a
  // missing series.
  EXPECT_EQ(seriesValue(metrics, R"(velquor_http_refused_total{reason="forbidden"})"), 0);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Access, StartUpFailuresNameTheSettingTheFileAndTheLine) {
  const redis::testing::RedisServer redisServer;
  const TokenFile tokens(redisServer);
  tokens.write(digestLine("read", kReadToken) + "\n  # spare\nwrite sha256:abc\n");
  // Each `expected` is searched for as a part of the log. The RATE_LIMIT entries stop early, which
  // leaves the rest of the explanation free to change.
  const struct {
    std::string name, value, expected;
  } cases[] = {
      {"API_TOKENS_FILE", redisServer.dir() + "/missing",
       "Failed to create velquor service: API_TOKENS_FILE " + redisServer.dir() +
           "/missing: cannot open: No such file or directory\n"},
      {"API_TOKENS_FILE", tokens.path,
       "Failed to create velquor service: API_TOKENS_FILE " + tokens.path +
           ": line 4: expected `sha256:` and 64 hex digits after the scope\n"},
      {"RATE_LIMIT", "fast", "Failed to create velquor service: RATE_LIMIT \"fast\": expected"},
      {"RATE_LIMIT", "0", "Failed to create velquor service: RATE_LIMIT \"0\": expected"},
      {"RATE_LIMIT", "10/1.5", "Failed to create velquor service: RATE_LIMIT \"10/1.5\": "},
  };
  // Each case adds a single bad setting to an otherwise working environment, so the failure can
  // only come from that setting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    const uint16_t port = freePort();
    auto environment = environmentFor(redisServer, port);
    environment[c.name] = c.value;
    ServiceProcess service(environment);
    EXPECT_EQ(service.waitForExit(), 1) << service.log();
    EXPECT_NE(service.log().find(c.expected), std::string::npos) << service.log();
    // The fault has to be found before the service announces its port, not after it has begun to
    // serve.
    EXPECT_EQ(service.log().find("starting on port"), std::string::npos) << service.log();
  }
}

}  // namespace
}  // namespace velquor
