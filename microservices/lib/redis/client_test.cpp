/*
 * Exercises NodeClient from the outside, over real sockets. Most tests start a RedisServer, build
 * a client from its URL plus query options, and check both the replies and what a separate probe
 * connection sees in the server. Tests that need exact error replies use FakeServer, which plays
 * back a script and counts the commands it got, so the number of attempts can be asserted. The
 * failure tests follow the breaker: failed dials or time-outs open it, a background re-dial closes
 * it, and the counters return to zero. Where recovery depends on that background work, the tests
 * poll with a limit rather than sleep once.
 */
#include "redis/node_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "redis/retry.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::RedisServer;
using testing::ServerConfig;

// A URL that does not parse is recorded as a non-fatal failure and default Options are returned,
// so the caller goes on without reading an empty result.
Options optionsFor(const std::string& url) {
  auto parsed = parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Options{};
}

// Runs a command on its own connection, apart from the client under test.
Reply probe(const RedisServer& server, std::vector<std::string> args, const std::string& auth = "") {
  // The last argument is simply appended to the server's URL, so it can be a path: "/3" makes the
  // probe read database 3.
  NodeClient client(optionsFor(server.url() + auth));
  auto reply = client.command(std::move(args));
  EXPECT_TRUE(reply.ok()) << reply.error().message;
  return reply.ok() ? *reply : Reply{};
}

TEST(Client, CommandsOverTcp) {
  RedisServer server;
  NodeClient client(optionsFor(server.url()));
  ASSERT_TRUE(client.ping().ok());
  ASSERT_TRUE(client.set("peer:a", "{\"x\":1}", 3600s).ok());
  auto value = client.get("peer:a");
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_EQ(value->value_or("<none>"), "{\"x\":1}");
  // Holds as long as the probe runs right after the set, before a second of the hour has gone.
  EXPECT_EQ(probe(server, {"ttl", "peer:a"}).integer, 3600);
  ASSERT_TRUE(client.del("peer:a").ok());
  auto missing = client.get("peer:a");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(client.publish("peer_discovery", "{}").ok());

  // Stores a list under the key, so that the string command get on it draws an error reply from a
  // working connection.
  auto wrongType = client.command({"lpush", "list", "x"});
  ASSERT_TRUE(wrongType.ok());
  auto bad = client.get("list");
  ASSERT_FALSE(bad.ok());
  // rfind with position 0 can match at the start alone, so this is a prefix check.
  EXPECT_EQ(bad.error().message.rfind("WRONGTYPE", 0), 0u) << bad.error().message;
  // An error reply means the server answered and said no; it must not be taken for a time-out,
  // whose outcome is unknown.
  EXPECT_TRUE(bad.error().refused() && !bad.error().timedOut());

  // The handshake named the library and asked for RESP3 (a map reply to hello).
  auto info = client.command({"client", "info"});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->str.find("resp=3"), std::string::npos) << info->str;
  auto map = client.command({"hello", "3"});
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->type, Reply::Type::map);
}

// Eight threads compete for four connections, so commands have to wait for one another's
// connections and replies must still reach the right caller.
TEST(Client, ManyThreadsShareOnePool) {
  RedisServer server;
  Options options = optionsFor(server.url() + "?pool_size=4");
  NodeClient client(options);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Keys are unique to thread and round, such as "k3:17", and the value equals the key, so a
        // reply delivered to the wrong thread shows up as a mismatch.
        std::string key = "k" + std::to_string(t) + ":" + std::to_string(i);
        if (!client.set(key, key, 60s).ok()) ++failures;
        auto got = client.get(key);
        if (!got.ok() || got->value_or("") != key) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  auto clients = probe(server, {"client", "list"});
  // The server lists one connection per line, so counting newlines counts connections.
  size_t lines = std::count(clients.str.begin(), clients.str.end(), '\n');
  EXPECT_LE(lines, 4u + 1u);  // the pool's connections and the probe's own
}

TEST(Client, DatabaseNameAndProtocolFromUrl) {
  RedisServer server;
  NodeClient client(optionsFor(server.url() + "/3?client_name=svc&protocol=2"));
  ASSERT_TRUE(client.set("k", "v", 0s).ok());
  // The probe without a path reads the default database, where the key must be absent; the next
  // one finds it in database 3.
  EXPECT_TRUE(probe(server, {"get", "k"}).isNull());
  EXPECT_EQ(probe(server, {"get", "k"}, "/3").str, "v");
  auto info = client.command({"client", "info"});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->str.find("name=svc"), std::string::npos) << info->str;
  EXPECT_NE(info->str.find("db=3"), std::string::npos);
  EXPECT_NE(info->str.find("resp=2"), std::string::npos);
}

TEST(Client, PasswordsAndAclUsers) {
  // requirepass sets the password of the default user, while alice has her own, so the two are not
  // interchangeable in the cases below.
  RedisServer server(ServerConfig{{"requirepass topsecret", "user alice on >alicepw ~* &* +@all"}});
  std::string hostPort = server.url().substr(8);
  struct Case {
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"redis://:topsecret@" + hostPort, true},
      {"redis://alice:alicepw@" + hostPort, true},
      {"redis://alice:topsecret@" + hostPort, false},
      {"redis://:wrongpass@" + hostPort, false},
      {"redis://" + hostPort, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    NodeClient client(optionsFor(c.url));
    // The first command makes the client connect and authenticate, so a bad password surfaces here
    // and not in the constructor.
    auto status = client.ping();
    EXPECT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error().message);
    if (!status.ok()) {
      // Error texts end up in logs, so they must not carry the password; "secret" also matches
      // inside "topsecret".
      EXPECT_EQ(status.error().message.find("secret"), std::string::npos) << status.error().message;
      EXPECT_EQ(status.error().message.find("wrongpass"), std::string::npos) << status.error().message;
    }
  }
}

TEST(Client, FallsBackToResp2WhenHelloIsUnknown) {
  // The server no longer knows HELLO but still demands a password, so the client has to
  // authenticate by another command and stay on RESP2.
  RedisServer server(ServerConfig{{"rename-command HELLO \"\"", "requirepass hunter22"}});
  NodeClient client(optionsFor("redis://:hunter22@" + server.url().substr(8)));
  ASSERT_TRUE(client.set("k", "v", 10s).ok());
  auto info = client.command({"client", "info"});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info->str.find("resp=2"), std::string::npos) << info->str;

  // Without hello and with a wrong password the failure text must not quote it.
  NodeClient wrong(optionsFor("redis://:hunter23@" + server.url().substr(8)));
  auto status = wrong.ping();
  ASSERT_FALSE(status.ok());
  // Both the right and the wrong password start with "hunter", so this one search covers either of
  // them.
  EXPECT_EQ(status.error().message.find("hunter"), std::string::npos) << status.error().message;
}

TEST(Client, UnixSocket) {
  // The process id keeps test processes running side by side from sharing a socket path.
  std::string path = "/tmp/velquor-redis-" + std::to_string(::getpid()) + ".sock";
  RedisServer server(ServerConfig{{"unixsocket " + path, "unixsocketperm 700"}});
  // The URL's path is taken up by the socket file, so the database number goes into the query.
  NodeClient client(optionsFor("unix://" + path + "?db=2"));
  ASSERT_TRUE(client.set("k", "via-unix", 0s).ok());
  EXPECT_EQ(probe(server, {"get", "k"}, "/2").str, "via-unix");
}

TEST(Client, ServerStoppedAndStartedAgain) {
  RedisServer server;
  // Short pauses between retries keep the ping against the stopped server quick.
  NodeClient client(optionsFor(server.url() + "?min_retry_backoff=1ms&max_retry_backoff=2ms"));
  ASSERT_TRUE(client.set("k", "v", 0s).ok());
  server.stop();
  auto down = client.ping();
  ASSERT_FALSE(down.ok());
  server.start();
  // The pooled connection died with the old process; the very first ping after the restart must
  // still succeed, with no polling here.
  EXPECT_TRUE(client.ping().ok());
  auto value = client.get("k");  // a fresh server: persistence is off
  ASSERT_TRUE(value.ok()) << value.error().message;
  EXPECT_FALSE(value->has_value());
}

TEST(Client, PoolTimeoutWhileEveryConnectionIsBusy) {
  RedisServer server;
  // One connection and a short pool wait make the second command fail fast, while the long read
  // limit keeps the blocked command from timing out first.
  NodeClient client(optionsFor(server.url() + "?pool_size=1&pool_timeout=100ms&read_timeout=60s"));
  // Needs a pool of its own: the only connection of the client under test is held by blpop.
  NodeClient other(optionsFor(server.url()));
  // The only connection waits on the server until the list gets an element.
  std::thread blocker([&] { (void)client.command({"blpop", "never", "0"}); });
  bool blocked = false;
  // Polls until the server itself reports the blocked client; pinging earlier could find the
  // connection still free.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !blocked && std::chrono::steady_clock::now() < deadline;) {
    auto clients = other.command({"info", "clients"});
    blocked = clients.ok() && clients->str.find("blocked_clients:1\r\n") != std::string::npos;
    if (!blocked) std::this_thread::sleep_for(5ms);
  }
  // The outcome is only stored here. A fatal assertion returns from the test, and destroying the
  // still joinable thread would end the process, so the assertions that can return come after the
  // join.
  auto status = client.ping();
  EXPECT_TRUE(other.command({"lpush", "never", "x"}).ok());  // lets the blocked command end
  blocker.join();
  ASSERT_TRUE(blocked);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "redis: connection pool timeout");
  EXPECT_TRUE(status.error().timedOut());
  // Once blpop has ended, its connection is back in the pool and can be used again.
  EXPECT_TRUE(client.ping().ok());
}

TEST(Client, ReadTimeoutClosesTheConnectionAndIsRetried) {
  RedisServer server;
  // The read limit of 50ms runs out well before blpop's own limit of one second, so both attempts
  // time out.
  NodeClient client(optionsFor(server.url() + "?read_timeout=50ms&max_retries=1&min_retry_backoff=-1"));
  auto status = client.command({"blpop", "never", "1"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("i/o timeout"), std::string::npos) << status.error().message;
  EXPECT_TRUE(status.error().timedOut() && !status.error().refused());
  // The reply to blpop may still arrive late. If the timed-out connection were reused, this ping
  // would read that reply as its own.
  EXPECT_TRUE(client.ping().ok());
}

// A server that stops answering (SIGSTOP: the system still accepts its connections). Where the
// options ask for it, two time-outs in a row open the breaker: later commands fail at once, without
// waiting out the read limit again, until the re-dial is greeted by the server (a connection alone
// does not close it). Elsewhere every attempt waits for its reply as before.
TEST(Client, TimeoutsOpenTheBreakerOnlyWhereAskedUntilTheServerAnswersAgain) {
  struct Case {
    int timeoutsToOpen;
    bool opens;
    int timeoutsAtMost;  // in a row; otherwise each command times out on all its four attempts
  };
  // 1 << 30 is a bound that is not reached, so the first case expects 4, 8 and 12 time-outs after
  // the three commands; the second stays at 2 after each of them.
  const Case cases[] = {{0, false, 1 << 30}, {2, true, 2}};
  RedisServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutsToOpen);
    // Three retries make four attempts per command, the factor 4 in the count below.
    Options options = optionsFor(server.url() + "?read_timeout=100ms&max_retries=3&min_retry_backoff=-1");
    options.timeoutsToOpenBreaker = c.timeoutsToOpen;
    options.redialPeriod = 20ms;
    NodeClient client(options);
    ASSERT_TRUE(client.ping().ok());  // leaves a pooled connection, which times out first

    server.pause();
    for (int command = 1; command <= 3; ++command) {
      SCOPED_TRACE(command);
      auto status = client.ping();
      ASSERT_FALSE(status.ok());
      // The commands that fail at once report the same time-out text, so callers see why the
      // breaker is open.
      EXPECT_NE(status.error().message.find("i/o timeout"), std::string::npos) << status.error().message;
      EXPECT_EQ(client.breakerOpen(), c.opens);
      EXPECT_EQ(client.timeouts(), std::min(c.timeoutsAtMost, 4 * command));
    }
    if (c.opens) {  // the re-dial connects, but gets no greeting: the breaker stays open
      const int64_t probes = client.redialProbes();
      // Waits for three more probes, for at most 1000 times 10ms, to show that repeated
      // connections without a greeting leave the breaker open.
      for (int i = 0; i < 1000 && client.redialProbes() < probes + 3; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_GE(client.redialProbes(), probes + 3);
      EXPECT_TRUE(client.breakerOpen());
      // The probes' own failures are not added to the count of time-outs.
      EXPECT_EQ(client.timeouts(), c.timeoutsAtMost);
    }

    server.resume();
    bool recovered = false;
    // With the breaker open, recovery waits for the next re-dial, so the first pings after the
    // resume may still fail.
    for (int i = 0; i < 500 && !recovered; ++i) {
      recovered = client.ping().ok();
      if (!recovered) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(recovered);
    EXPECT_FALSE(client.breakerOpen());
    // An answer from the server ends the run of time-outs, so the count starts again from zero.
    EXPECT_EQ(client.timeouts(), 0);
  }
}

// A listener that answers every command with the next canned reply and counts the commands.
class FakeServer {
 public:
  // The port is left at zero so that the system picks a free one, which getsockname then reads
  // back for url(). The thread starts last, when the socket is already listening.
  explicit FakeServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes the blocked accept so that serve() returns, and the descriptor is closed
  // only after the join because the thread uses it until then. The join also waits while a client
  // is still connected, so tests declare the client after the server and it is destroyed first.
  ~FakeServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  int commands() const { return commands_.load(); }

 private:
  // Serves one connection at a time: another client waits in the listen queue until the current
  // one hangs up. It suits tests that send one command after another.
  void serve() {
    for (;;) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string pending;
      char buffer[4096];
      for (;;) {
        ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        // Commands are arrays of bulk strings; count complete ones by their "*" headers.
        RespReader reader;
        // A fresh reader parses everything kept so far, as one read can hold several commands or
        // end in the middle of one.
        reader.feed(pending);
        Reply command;
        std::string out;
        while (reader.next(command) == RespReader::Status::reply) {
          std::string name = command.elements.empty() ? "" : command.elements[0].str;
          // The handshake commands get fixed answers and are not counted, so commands() and the
          // script cover just what the test itself sends.
          if (name == "hello") {
            out += "%1\r\n+proto\r\n:3\r\n";
          } else if (name == "client") {
            out += "+OK\r\n";
          } else {
            // The old count is the index into the script, so the first command gets replies_[0];
            // once the script has run out, the answer is OK.
            int n = commands_++;
            out += n < static_cast<int>(replies_.size()) ? replies_[n] : "+OK\r\n";
          }
        }
        // Keeps just the unparsed tail: with 100 bytes pending and 30 still buffered, the first 70
        // are erased, so no command is counted twice.
        pending.erase(0, pending.size() - reader.buffered());
        ::send(client, out.data(), out.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  std::vector<std::string> replies_;
  int fd_;
  int port_;
  // Atomic because the serving thread adds to it while the test thread reads it.
  std::atomic<int> commands_{0};
  std::thread thread_;
};

TEST(Client, RetriesPassingServerConditionsOnly) {
  struct Case {
    std::string reply;
    bool retried;
  };
  // The cases that are not retried include near misses, one with an extra "!" and one with a
  // longer first word, so a loose prefix match would fail the test.
  const Case cases[] = {
      {"-LOADING Redis is loading the dataset in memory\r\n", true},
      {"-READONLY You can't write against a read only replica.\r\n", true},
      {"-TRYAGAIN Multiple keys request during rehashing of slot\r\n", true},
      {"-CLUSTERDOWN The cluster is down\r\n", true},
      {"-ERR max number of clients reached\r\n", true},
      {"-ERR max number of clients reached!\r\n", false},
      {"-LOADINGX\r\n", false},
      {"-ERR unknown command\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Five equal replies are one more than the four attempts allowed, so a fifth attempt would
    // fail as well and show in the count.
    FakeServer fake({c.reply, c.reply, c.reply, c.reply, c.reply});
    NodeClient client(optionsFor(fake.url() + "?min_retry_backoff=1ms&max_retry_backoff=2ms"));
    auto status = client.set("k", "v", 0s);
    ASSERT_FALSE(status.ok());
    // The message is the reply without its leading "-" and its line end.
    EXPECT_EQ(status.error().message + "\r\n", c.reply.substr(1));
    EXPECT_EQ(fake.commands(), c.retried ? 4 : 1);
  }
  FakeServer recovering({"-LOADING wait\r\n", "-LOADING wait\r\n", "+OK\r\n"});
  NodeClient client(optionsFor(recovering.url() + "?min_retry_backoff=1ms&max_retry_backoff=2ms"));
  EXPECT_TRUE(client.ping().ok());
  // Two refused attempts and the successful third.
  EXPECT_EQ(recovering.commands(), 3);
}

TEST(Client, NoServerFailsAfterFourAttemptsThenAtOnceUntilRedialSucceeds) {
  int port = testing::freePort();
  // The breaker opens when failed dials reach the pool size, so 6 lets the first command use all
  // four attempts and stops the second after two.
  Options options = optionsFor("redis://127.0.0.1:" + std::to_string(port) +
                               "?pool_size=6&min_retry_backoff=1ms&max_retry_backoff=2ms");
  options.redialPeriod = 50ms;
  NodeClient client(options);
  auto first = client.ping();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message.find("connection refused"), std::string::npos) << first.error().message;
  EXPECT_EQ(client.failedDials(), 4);  // one command: four attempts
  auto second = client.ping();          // reaches the pool size on its second attempt
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(client.failedDials(), 6);
  auto third = client.ping();  // the breaker answers without dialing
  ASSERT_FALSE(third.ok());
  // The breaker repeats the text of the last dial error; only the kind tells a caller that no dial
  // was made.
  EXPECT_EQ(third.error().message, first.error().message);
  EXPECT_EQ(first.error().kind, FailureKind::dial);
  EXPECT_EQ(third.error().kind, FailureKind::breakerOpen);
  // At least, not exactly: the background re-dial may have failed again in the meantime.
  EXPECT_GE(client.failedDials(), 6);

  // A server that appears later: the background re-dial finds it and commands work again.
  int laterPort = testing::freePort();
  Options later = optionsFor("redis://127.0.0.1:" + std::to_string(laterPort) +
                             "?pool_size=2&min_retry_backoff=-1");
  // The period bounds how soon the server started below can be noticed.
  later.redialPeriod = 50ms;
  NodeClient laterClient(later);
  EXPECT_FALSE(laterClient.ping().ok());
  EXPECT_FALSE(laterClient.ping().ok());  // failing at once now
  RedisServer appearing(ServerConfig{.lines = {}, .tls = false, .port = laterPort});
  bool recovered = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !recovered && std::chrono::steady_clock::now() < deadline;) {
    recovered = laterClient.ping().ok();
    if (!recovered) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(recovered);
  EXPECT_EQ(laterClient.failedDials(), 0);
}

TEST(Client, RedialThreadThatCannotStartIsTriedAgainLater) {
  int port = testing::freePort();
  Options options = optionsFor("redis://127.0.0.1:" + std::to_string(port) + "?pool_size=2&min_retry_backoff=-1");
  options.redialPeriod = 50ms;
  std::atomic<int> starts{0};
  // The second argument replaces how the client starts its background thread: three calls throw as
  // a system short of threads would, and later ones start a real thread.
  NodeClient client(options, [&](std::function<void()> fn) {
    if (++starts <= 3) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    }
    return base::startThreadWithoutSignals(std::move(fn));
  });
  ::testing::internal::CaptureStderr();
  // Taken before the first failure, so the elapsed time covers every log line counted at the end.
  auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.ping().ok());  // two failed dials open the breaker; the re-dial cannot start
  EXPECT_EQ(client.redialStartFailures(), 1);
  EXPECT_FALSE(client.ping().ok());  // within the period the start is not tried again
  EXPECT_EQ(starts.load(), 1);

  // The server is up from here on, but the client cannot notice until a re-dial thread starts,
  // after the starts that are made to fail.
  RedisServer appearing(ServerConfig{.lines = {}, .tls = false, .port = port});
  bool recovered = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !recovered && std::chrono::steady_clock::now() < deadline;) {
    recovered = client.ping().ok();
    if (!recovered) std::this_thread::sleep_for(10ms);
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recovered);
  // Three failed starts and the one that worked; no second thread is started after it.
  EXPECT_EQ(starts.load(), 4);
  EXPECT_EQ(client.redialStartFailures(), 3);
  EXPECT_EQ(client.failedDials(), 0);
  auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_GE(lines, 1);
  // Whole seconds are rounded down, and the one added allows for the first line: after 2.4 seconds
  // up to three lines may appear.
  EXPECT_LE(lines, 1 + seconds.count()) << log;  // at most once a second
  EXPECT_NE(log.find("redis: cannot start the background re-dial: thread: "), std::string::npos) << log;
}

// Retry counts and durations as large as the options allow: nothing overflows (UndefinedBehavior-
// Sanitizer stops the test if it does) and commands work.
TEST(Client, ExtremeRetryCountsAndDurations) {
  RedisServer server;
  const char* queries[] = {
      "max_retries=2147483647",
      "max_retries=99999999999",
      "max_retries=-99999999999",
      "dial_timeout=99999999999&read_timeout=99999999999&write_timeout=99999999999&pool_timeout=99999999999",
      "read_timeout=2562047h47m16.854775807s&conn_max_idle_time=99999999999&conn_max_lifetime=99999999999",
      "min_retry_backoff=99999999999&max_retry_backoff=99999999999&max_retries=2147483647",
      "dial_timeout=-99999999999&read_timeout=-2562047h&write_timeout=-1ns&pool_timeout=-1&conn_max_idle_time=-1",
  };
  // The query doubles as the stored value, so a mismatch or a stale value from an earlier round
  // shows which options were in use.
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    NodeClient client(optionsFor(server.url() + "?" + query));
    ASSERT_TRUE(client.set("k", query, 0s).ok());
    auto value = client.get("k");
    ASSERT_TRUE(value.ok()) << value.error().message;
    EXPECT_EQ(value->value_or(""), query);
  }

  // Retries with the largest count still end: on success, and on a final failure.
  FakeServer loading({"-LOADING wait\r\n", "-LOADING wait\r\n", "+OK\r\n", "-ERR final\r\n"});
  NodeClient client(optionsFor(loading.url() + "?max_retries=2147483647&min_retry_backoff=1ms&max_retry_backoff=2ms"));
  EXPECT_TRUE(client.ping().ok());
  auto final = client.ping();
  ASSERT_FALSE(final.ok());
  EXPECT_EQ(final.error().message, "ERR final");

  // A fixed seed makes the random pauses the same in each run.
  std::mt19937_64 random(7);
  constexpr int kMaxRetry = std::numeric_limits<int>::max();
  // With the lower and upper limits both at the largest duration, just one result is possible, and
  // any addition on top would overflow.
  EXPECT_EQ(retryBackoff(kMaxRetry, Duration::max(), Duration::max(), random), Duration::max());
  // Doubling 8ms that many times would overflow long before the end, so the result has to be held
  // at the upper limit.
  Duration pause = retryBackoff(kMaxRetry, 8ms, 512ms, random);
  EXPECT_GE(pause, 8ms);
  EXPECT_LE(pause, 512ms);
}

}  // namespace
}  // namespace redis
