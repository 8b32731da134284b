// The listener over TLS, through the real binary: start-up refuses TLS settings that do not make a
// set or do not load, naming the setting; with client certificates required, a trusted client is
// served (GET and POST) while a client without one and plain HTTP are refused and counted in
// /metrics, whose TLS family shows only when TLS is on; SIGHUP reads the files again, and a set
// that does not load keeps the one in use.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "http/tls_test_support.h"
#include "metrics/http_server_metrics.h"
#include "redis/testing/redis_server.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using http::test::TlsClient;
using testing::freePort;
using testing::ServiceProcess;
using namespace std::chrono_literals;

constexpr const char* kHandshakeFailures = "velquor_tls_handshake_failures_total";

TEST(Tls, StartUpFailuresNameTheSetting) {
  const http::test::TlsFiles files;
  ASSERT_TRUE(files.made());
  const std::string certificate = files.path("server.crt");
  const std::string key = files.path("server.key");
  const struct {
    std::map<std::string, std::string> settings;
    std::string expected;
  } cases[] = {
      {{{"TLS_CERT_FILE", certificate}}, "TLS_KEY_FILE is not set"},
      {{{"TLS_KEY_FILE", key}}, "TLS_CERT_FILE is not set"},
      {{{"TLS_CLIENT_CA_FILE", files.path("ca.crt")}}, "TLS_CLIENT_CA_FILE is set without"},
      {{{"TLS_CERT_FILE", certificate}, {"TLS_KEY_FILE", files.path("missing.key")}},
       "TLS_KEY_FILE: cannot read " + files.path("missing.key")},
      {{{"TLS_CERT_FILE", key}, {"TLS_KEY_FILE", key}}, "TLS_CERT_FILE: " + key},
      {{{"TLS_CERT_FILE", certificate}, {"TLS_KEY_FILE", files.path("client.key")}},
       "TLS_KEY_FILE: "},
      {{{"TLS_CERT_FILE", certificate}, {"TLS_KEY_FILE", key}, {"TLS_CLIENT_CA_FILE", key}},
       "TLS_CLIENT_CA_FILE: "},
  };
  // No Redis server answers: the TLS settings are checked first.
  const std::string deadRedis = "redis://127.0.0.1:" + std::to_string(freePort());
  for (const auto& c : cases) {
    std::map<std::string, std::string> environment = c.settings;
    environment["REDIS_URL"] = deadRedis;
    environment["PORT"] = "0";
    ServiceProcess service(environment);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(service.waitForExit(), 1) << service.log();
    EXPECT_NE(service.log().find("Failed to create velquor service: " + c.expected),
              std::string::npos)
        << service.log();
  }
}

// One request over a new TLS connection with the client's certificate; the answer's status and
// body, status 0 when there was none.
http::test::Client::Reply request(uint16_t port, const http::test::TlsFiles& files,
                                  const std::string& text) {
  TlsClient client(port, files.path("ca.crt"),
                   TlsClient::Identity{files.path("client.crt"), files.path("client.key")});
  client.send(text);
  return client.read();
}

TEST(Tls, ServesTrustedClientsAndCountsRefusedHandshakes) {
  const http::test::TlsFiles files;
  ASSERT_TRUE(files.made());
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  ServiceProcess service({{"REDIS_URL", redisServer.url()},
                          {"PORT", std::to_string(port)},
                          {"TLS_CERT_FILE", files.path("server.crt")},
                          {"TLS_KEY_FILE", files.path("server.key")},
                          {"TLS_CLIENT_CA_FILE", files.path("ca.crt")}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();

  auto health = request(port, files, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(health.status, 200) << service.log();
  EXPECT_EQ(health.body, "{\"status\":\"healthy\"}\n");
  const std::string peer = R"({"id":"peer-a","address":"10.0.0.5","port":7400,"connected":true})";
  auto posted = request(port, files,
                        "POST /peers HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(peer.size()) + "\r\n\r\n" + peer);
  EXPECT_EQ(posted.status, 201) << posted.body;
  EXPECT_EQ(request(port, files, "GET /peers/peer-a HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);

  {
    TlsClient anonymous(port, files.path("ca.crt"));
    if (anonymous.handshaken()) {
      anonymous.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(anonymous.read().status, 0);
    }
  }
  {
    http::test::Client plain(port);
    plain.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(plain.closedByServer());
  }
  const std::string counted = std::string(kHandshakeFailures) + " 2\n";
  std::string metrics;
  EXPECT_TRUE(base::testing::eventually([&] {
    metrics = request(port, files, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").body;
    return metrics.find(counted) != std::string::npos;
  }, 30s)) << metrics;
  EXPECT_TRUE(service.log().find("http: TLS handshake with ") != std::string::npos)
      << service.log();

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Tls, HangUpReadsTheFilesAgainAndABadSetKeepsTheOneInUse) {
  const http::test::TlsFiles files;
  ASSERT_TRUE(files.made());
  const std::filesystem::path dir = files.path("served");
  std::filesystem::create_directories(dir);
  auto place = [&](const std::string& from, const std::string& to) {
    std::filesystem::copy_file(files.path(from), dir / to,
                               std::filesystem::copy_options::overwrite_existing);
  };
  place("server.crt", "tls.crt");
  place("server.key", "tls.key");
  redis::testing::RedisServer redisServer;
  const uint16_t port = freePort();
  ServiceProcess service({{"REDIS_URL", redisServer.url()},
                          {"PORT", std::to_string(port)},
                          {"TLS_CERT_FILE", (dir / "tls.crt").string()},
                          {"TLS_KEY_FILE", (dir / "tls.key").string()}});
  ASSERT_TRUE(service.waitForPort(port)) << service.log();
  TlsClient kept(port, files.path("ca.crt"));
  ASSERT_TRUE(kept.handshaken());
  EXPECT_EQ(kept.serverName(), "server-one");

  place("renewed.crt", "tls.crt");
  place("renewed.key", "tls.key");
  service.signal(SIGHUP);
  ASSERT_TRUE(service.waitForLog("Reloaded the listener's TLS certificate")) << service.log();
  EXPECT_EQ(TlsClient(port, files.path("ca.crt")).serverName(), "server-two");
  kept.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept.read().status, 200);

  std::ofstream(dir / "tls.key") << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
  service.signal(SIGHUP);
  ASSERT_TRUE(service.waitForLog("Kept the listener's TLS certificates in use: ")) << service.log();
  EXPECT_NE(service.log().find((dir / "tls.key").string()), std::string::npos) << service.log();
  TlsClient later(port, files.path("ca.crt"));
  EXPECT_EQ(later.serverName(), "server-two");
  later.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(later.read().status, 200);

  service.signal(SIGTERM);
  EXPECT_EQ(service.waitForExit(), 0) << service.log();
}

TEST(Tls, HandshakeFailuresAreAMetricOnlyWhenTlsIsOn) {
  const auto stats = std::make_shared<http::ServerStats>();
  for (const auto tls : {HttpServerMetrics::Tls::off, HttpServerMetrics::Tls::on}) {
    const HttpServerMetrics metrics(stats, tls);
    std::vector<prom::MetricFamilySnapshot> families;
    metrics.collect(families);
    size_t described = 0;
    for (const prom::Descriptor& descriptor : metrics.describe()) {
      described += descriptor.name == kHandshakeFailures ? 1 : 0;
    }
    size_t collected = 0;
    for (const prom::MetricFamilySnapshot& family : families) {
      collected += family.name == kHandshakeFailures ? 1 : 0;
    }
    const size_t expected = tls == HttpServerMetrics::Tls::on ? 1 : 0;
    EXPECT_EQ(described, expected);
    EXPECT_EQ(collected, expected);
  }
}

}  // namespace
}  // namespace velquor
