#include "redis/invalidation_listener.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "redis/node_client.h"
#include "redis/testing/certificates.h"
#include "redis/testing/invalidation_recorder.h"
#include "redis/testing/redis_server.h"
#include "redis/url.h"

namespace redis {
namespace {

using namespace std::chrono_literals;
using testing::RedisServer;
using testing::ServerConfig;
using Events = std::vector<std::string>;

constexpr std::string_view kPrefix = "peer:";
constexpr std::string_view kFence = "peer:fence";

Options optionsFor(const std::string& url) {
  auto parsed = parseUrl(url);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Options{};
}

using base::testing::eventually;

using Recorder = testing::InvalidationRecorder;

// The events up to a write of the fence key, which the server invalidates after everything
// written before it: what came before the fence is all that the earlier commands produced.
Events untilFence(Client& writer, Recorder& recorder) {
  EXPECT_TRUE(writer.set(kFence, "x", 0s).ok());
  EXPECT_TRUE(eventually([&] { return recorder.count(kFence) > 0; })) << "the fence never arrived";
  Events events = recorder.take();
  EXPECT_FALSE(events.empty());
  if (!events.empty() && events.back() == kFence) events.pop_back();
  return events;
}

void run(Client& client, const std::vector<std::vector<std::string>>& commands) {
  for (const auto& args : commands) {
    auto reply = client.command(args);
    EXPECT_TRUE(reply.ok()) << args[0] << ": " << reply.error().message;
  }
}

std::unique_ptr<InvalidationListener> startListening(const std::string& url, Recorder& recorder) {
  auto listener = InvalidationListener::start(optionsFor(url), std::string(kPrefix), recorder.callbacks());
  EXPECT_TRUE(listener.ok()) << listener.error();
  return listener.ok() ? std::move(*listener) : nullptr;
}

// The three ways a link is set up: RESP3 push messages on the tracking connection, RESP2 asked
// for in the URL, and a server that refuses HELLO (both RESP2: a subscriber and REDIRECT).
struct Setup {
  std::string name;
  std::vector<std::string> serverLines;
  std::string urlSuffix;
};
const std::vector<Setup> kSetups = {
    {"resp3", {}, ""},
    {"resp2 from the url", {}, "?protocol=2"},
    {"server without hello", {"rename-command HELLO \"\""}, ""},
};

TEST(InvalidationListener, OutsideChangesOfPrefixedKeys) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> setup;     // run before, its events discarded
    std::vector<std::vector<std::string>> commands;  // the change under test
    Events expected;
  };
  const std::vector<Case> cases = {
      {"set", {}, {{"set", "peer:a", "1"}}, {"peer:a"}},
      {"set outside the prefix", {}, {{"set", "other:a", "1"}, {"set", "PEER:a", "1"}}, {}},
      {"del", {{"set", "peer:a", "1"}}, {{"del", "peer:a"}}, {"peer:a"}},
      {"del of a missing key", {}, {{"del", "peer:missing"}, {"del", "other:a"}}, {}},
      {"expire to the past", {{"set", "peer:b", "1"}}, {{"expire", "peer:b", "-1"}}, {"peer:b"}},
      // The new expiry is a change, and so is the expiry itself.
      {"pexpire, then expiry", {{"set", "peer:c", "1"}}, {{"pexpire", "peer:c", "20"}}, {"peer:c", "peer:c"}},
      {"mset across prefixes", {}, {{"mset", "peer:d", "1", "other:d", "1", "peer:e", "1"}}, {"peer:d", "peer:e"}},
      {"flushall", {{"set", "peer:f", "1"}}, {{"flushall"}}, {"reset"}},
  };
  for (const auto& setup : kSetups) {
    SCOPED_TRACE(setup.name);
    RedisServer server(ServerConfig{setup.serverLines});
    Recorder recorder;
    auto listener = startListening(server.url() + setup.urlSuffix, recorder);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(listener->active());
    NodeClient writer(optionsFor(server.url()));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      run(writer, c.setup);
      untilFence(writer, recorder);
      uint64_t epoch = listener->epoch();
      run(writer, c.commands);
      // Changes that happen later on the server (an expiry) are waited for before the fence.
      ASSERT_TRUE(eventually([&] { return recorder.size() >= c.expected.size(); })) << ::testing::PrintToString(recorder.take());
      EXPECT_EQ(untilFence(writer, recorder), c.expected);
      EXPECT_EQ(listener->epoch(), epoch + std::count(c.expected.begin(), c.expected.end(), "reset"));
      EXPECT_TRUE(listener->active());
    }
    EXPECT_EQ(listener->failures(), 0u);
  }
}

// After a loss: one reset at once, one more when tracking is back, and invalidations flow again.
void expectRecovery(InvalidationListener& listener, Recorder& recorder, Client& writer, uint64_t epoch) {
  ASSERT_TRUE(eventually([&] { return listener.active() && listener.epoch() >= epoch + 2; }));
  EXPECT_EQ(listener.epoch(), epoch + 2);
  EXPECT_EQ(recorder.take(), (Events{"reset", "reset"}));
  EXPECT_GE(listener.failures(), 1u);
  ASSERT_TRUE(writer.set("peer:after", "1", 0s).ok());
  EXPECT_EQ(untilFence(writer, recorder), Events{"peer:after"});
}

TEST(InvalidationListener, ServerRestartResetsAndRecovers) {
  for (const auto& setup : kSetups) {
    SCOPED_TRACE(setup.name);
    RedisServer server(ServerConfig{setup.serverLines});
    Recorder recorder;
    auto listener = startListening(server.url() + setup.urlSuffix, recorder);
    ASSERT_TRUE(listener && listener->active());
    NodeClient writer(optionsFor(server.url()));
    uint64_t epoch = listener->epoch();

    server.stop();
    // While the server is away the link stays down (no caching) and only the loss resets.
    ASSERT_TRUE(eventually([&] { return !listener->active() && recorder.count("reset") == 1; }));
    std::this_thread::sleep_for(300ms);  // several failed re-dials
    EXPECT_FALSE(listener->active());
    EXPECT_EQ(recorder.count("reset"), 1u);

    server.start();
    expectRecovery(*listener, recorder, writer, epoch);
  }
}

// Client ids of the connections named `name`, from CLIENT LIST.
std::vector<std::string> clientIds(Client& client, std::string_view name) {
  auto list = client.command({"client", "list"});
  EXPECT_TRUE(list.ok()) << list.error().message;
  std::vector<std::string> ids;
  std::istringstream lines(list.ok() ? list->str : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" name=" + std::string(name) + " ") == std::string::npos) continue;
    size_t at = line.find("id=");
    ids.push_back(line.substr(at + 3, line.find(' ', at) - at - 3));
  }
  return ids;
}

TEST(InvalidationListener, KilledConnectionResetsAndRecovers) {
  struct Case {
    std::string name;
    std::string urlSuffix;
    std::vector<std::string> kill;  // CLIENT KILL filter; empty: by the id of the listener's connection
  };
  const std::vector<Case> cases = {
      {"resp3, every normal client", "", {"type", "normal"}},
      {"resp3, by id", "?client_name=listener", {}},
      {"resp2, the tracking connection", "?protocol=2", {"type", "normal"}},
      {"resp2, the subscriber", "?protocol=2", {"type", "pubsub"}},
  };
  RedisServer server;
  NodeClient writer(optionsFor(server.url()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto listener = startListening(server.url() + c.urlSuffix, recorder);
    ASSERT_TRUE(listener && listener->active());
    uint64_t epoch = listener->epoch();
    NodeClient killer(optionsFor(server.url()));
    std::vector<std::string> kill{"client", "kill"};
    if (c.kill.empty()) {
      auto ids = clientIds(killer, "listener");
      ASSERT_EQ(ids.size(), 1u);
      kill.insert(kill.end(), {"id", ids[0]});
    } else {
      kill.insert(kill.end(), c.kill.begin(), c.kill.end());
    }
    auto killed = killer.command(kill);
    ASSERT_TRUE(killed.ok()) << killed.error().message;
    EXPECT_GE(killed->integer, 1);
    expectRecovery(*listener, recorder, writer, epoch);
  }
}

TEST(InvalidationListener, OverTls) {
  RedisServer plain;  // only for its folder: the certificates must exist before the TLS server
  std::string dir = plain.dir();
  ASSERT_TRUE(testing::makeCertificates(dir));
  RedisServer server(ServerConfig{.lines = testing::tlsServerLines(dir), .tls = true, .port = 0});
  ::setenv("SSL_CERT_FILE", (dir + "/ca.crt").c_str(), 1);
  NodeClient writer(optionsFor(server.url()));
  for (std::string suffix : {"", "?protocol=2"}) {
    SCOPED_TRACE(suffix);
    Recorder recorder;
    auto listener = startListening(server.url() + suffix, recorder);
    ASSERT_TRUE(listener && listener->active());
    ASSERT_TRUE(writer.set("peer:a", "1", 0s).ok());
    EXPECT_EQ(untilFence(writer, recorder), Events{"peer:a"});
    // On RESP2 the closed tracking connection is noticed by a look that does not wait.
    uint64_t epoch = listener->epoch();
    NodeClient killer(optionsFor(server.url()));
    ASSERT_TRUE(killer.command({"client", "kill", "type", "normal"}).ok());
    expectRecovery(*listener, recorder, writer, epoch);
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST(InvalidationListener, SilentServerIsALoss) {
  RedisServer server;
  Recorder recorder;
  auto listener = startListening(server.url() + "?read_timeout=300ms", recorder);
  ASSERT_TRUE(listener && listener->active());
  NodeClient writer(optionsFor(server.url()));
  uint64_t epoch = listener->epoch();
  // The connection stays open, but the heartbeat goes unanswered for longer than the read limit.
  ASSERT_TRUE(writer.command({"client", "pause", "3000", "all"}).ok());
  ASSERT_TRUE(eventually([&] { return recorder.count("reset") >= 1; }));
  EXPECT_FALSE(listener->active());
  expectRecovery(*listener, recorder, writer, epoch);
}

TEST(InvalidationListener, ServerAbsentAtStartIsWaitedFor) {
  RedisServer server;
  server.stop();
  Recorder recorder;
  auto listener = startListening(server.url(), recorder);
  ASSERT_TRUE(listener);
  EXPECT_FALSE(listener->active());
  server.start();
  ASSERT_TRUE(eventually([&] { return listener->active(); }));
  EXPECT_EQ(recorder.take(), Events{"reset"});
  NodeClient writer(optionsFor(server.url()));
  ASSERT_TRUE(writer.set("peer:a", "1", 0s).ok());
  EXPECT_EQ(untilFence(writer, recorder), Events{"peer:a"});
}

TEST(InvalidationListener, RefusedTrackingFailsTheStart) {
  struct Case {
    std::string name;
    std::vector<std::string> serverLines;
    std::string credentials;  // user information for the URL
    std::string urlSuffix;
    std::string expected;  // in the error
  };
  const std::vector<Case> cases = {
      {"client renamed, resp3", {"rename-command CLIENT \"\""}, "", "", "CLIENT TRACKING: ERR unknown command"},
      {"client renamed, resp2", {"rename-command CLIENT \"\""}, "", "?protocol=2", "CLIENT ID: ERR unknown command"},
      {"tracking not permitted", {"user default on nopass ~* &* +@all -client|tracking"}, "", "", "CLIENT TRACKING: NOPERM"},
      {"wrong password", {"requirepass hunter22"}, ":not-the-password@", "", "WRONGPASS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedisServer server(ServerConfig{c.serverLines});
    Recorder recorder;
    std::string url = "redis://" + c.credentials + "127.0.0.1:" + std::to_string(server.port()) + c.urlSuffix;
    auto listener = InvalidationListener::start(optionsFor(url), std::string(kPrefix), recorder.callbacks());
    ASSERT_FALSE(listener.ok());
    EXPECT_NE(listener.error().find(c.expected), std::string::npos) << listener.error();
    EXPECT_EQ(listener.error().find("not-the-password"), std::string::npos) << listener.error();
    EXPECT_TRUE(recorder.take().empty());
  }
}

}  // namespace
}  // namespace redis
