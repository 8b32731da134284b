// The server over TLS: plain and posted requests (pipelined too) over one session, client
// certificates required and refused, plain HTTP and stalled handshakes closed and counted, the
// request limits, streamed answers, the connection bound and the header time over TLS, reloading
// the certificates, and the files that do not load.

#include <fstream>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "http/tls_context.h"
#include "http/tls_test_support.h"

namespace http {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using test::TlsClient;

// One set of certificates for the whole suite: making them takes a while.
const test::TlsFiles& files() {
  static const test::TlsFiles made;
  return made;
}

std::shared_ptr<TlsContext> contextFor(const std::string& certificate, const std::string& key,
                                       const std::string& clientAuthority = "") {
  const std::string authority = clientAuthority.empty() ? "" : files().path(clientAuthority);
  auto loaded = TlsContext::load(TlsFiles{files().path(certificate), files().path(key), authority});
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().reason);
  return loaded.ok() ? loaded.value() : nullptr;
}

SharedText shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Answers "<method> <path> <body>"; /stream streams `kStreamed` (one large piece among small ones).
const std::vector<SharedText> kStreamed = {shared("first,"), shared(std::string(3 << 20, 's')),
                                           shared(""), shared("last")};
Handler echoing() {
  return [](const Request& request, Response& response) {
    if (request.path == "/stream") {
      response.stream = [](StreamSink& sink) {
        sink.send(kStreamed);
        sink.finish();
      };
      return;
    }
    response.body = request.method + " " + request.path + " " + request.body;
  };
}

class TlsServer : public test::ServerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(files().made()); }

  void startTls(std::shared_ptr<TlsContext> tls, ServerLimits limits = {}) {
    ServerOptions options;
    options.tls = std::move(tls);
    options.limits = limits;
    start(echoing(), std::move(options));
  }

  std::string authority() const { return files().path("ca.crt"); }
  TlsClient::Identity identity(const std::string& name) const {
    return {files().path(name + ".crt"), files().path(name + ".key")};
  }

  // Waits until the server has counted `n` failed handshakes, checking that nothing else moved.
  void expectHandshakeFailures(uint64_t n) {
    test::Counts expected;
    expected.handshakeFailures = n;
    EXPECT_TRUE(eventually([&] { return counts() == expected; }, 10s)) << counts();
  }
};

TEST_F(TlsServer, AnswersPlainPostedAndPipelinedRequestsOverOneSession) {
  startTls(contextFor("server.crt", "server.key"));
  TlsClient client(port(), authority());
  ASSERT_TRUE(client.handshaken());
  EXPECT_EQ(client.serverName(), "server-one");

  client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  test::Client::Reply reply = client.read();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "GET /health ");

  client.send("POST /peers HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
  EXPECT_EQ(client.read().body, "POST /peers {\"a\":1}");

  client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().body, "GET /a ");
  EXPECT_EQ(client.read().body, "GET /b ");
  expectHandshakeFailures(0);
}

TEST_F(TlsServer, RequiredClientCertificateMustComeFromTheClientAuthority) {
  startTls(contextFor("server.crt", "server.key", "ca.crt"));
  {
    TlsClient trusted(port(), authority(), identity("client"));
    ASSERT_TRUE(trusted.handshaken());
    trusted.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(trusted.read().status, 200);
  }
  const std::vector<std::optional<TlsClient::Identity>> refused = {std::nullopt,
                                                                   identity("stranger")};
  uint64_t failures = 0;
  for (const auto& presented : refused) {
    TlsClient client(port(), authority(), presented);
    // With TLS 1.3 the client may finish its side before the server has looked at its
    // certificate: then its request gets no answer.
    if (client.handshaken()) {
      client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.read().status, 0) << (presented ? presented->certificate : "none");
    }
    expectHandshakeFailures(++failures);
  }
}

TEST_F(TlsServer, PlainHttpAndStalledHandshakesAreClosedAndCounted) {
  ServerLimits limits;
  limits.handshakeTimeout = 200ms;
  startTls(contextFor("server.crt", "server.key"), limits);
  {
    test::Client plain(port());
    plain.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(plain.closedByServer());
    expectHandshakeFailures(1);
  }
  {
    // Connects and goes without a word: a port probe, not a failed handshake.
    test::Client probe(port());
  }
  {
    // Connects and says nothing: closed once the handshake's time is up (well within the client's
    // own read time-out).
    test::Client silent(port());
    EXPECT_TRUE(silent.closedByServer());
    expectHandshakeFailures(2);
  }
  TlsClient client(port(), authority());
  ASSERT_TRUE(client.handshaken());
  client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read().status, 200);
  expectHandshakeFailures(2);
}

TEST_F(TlsServer, RequestLimitsAndStreamedAnswersHoldOverTls) {
  startTls(contextFor("server.crt", "server.key"));
  {
    TlsClient client(port(), authority());
    client.send("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n");
    EXPECT_EQ(client.read().status, 431);
    EXPECT_TRUE(client.closedByServer());
    test::Counts expected;
    expected.limit(RequestLimit::header) = 1;
    EXPECT_EQ(counts(), expected);
  }
  TlsClient client(port(), authority());
  client.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  test::Client::Reply reply = client.read(false);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.has("Connection: close\r\n")) << reply.head;
  std::string expected;
  for (const SharedText& piece : kStreamed) expected += *piece;
  EXPECT_EQ(client.readExactly(expected.size() + 1), expected);
  EXPECT_TRUE(client.closedCleanly());
}

TEST_F(TlsServer, TheConnectionBoundAndTheHeaderTimeHoldOverTls) {
  ServerLimits limits;
  limits.maxConnections = 1;
  limits.headerTimeout = 200ms;
  startTls(contextFor("server.crt", "server.key"), limits);
  // Each newcomer evicts the idle one before it; the last starts a request and stalls.
  TlsClient first(port(), authority());
  ASSERT_TRUE(first.handshaken());
  TlsClient second(port(), authority());
  ASSERT_TRUE(second.handshaken());
  EXPECT_TRUE(first.closedByServer());
  TlsClient third(port(), authority());
  ASSERT_TRUE(third.handshaken());
  EXPECT_TRUE(second.closedByServer());
  third.send("GET /health HTTP/1.1\r\nHo");
  EXPECT_TRUE(third.closedByServer());
  test::Counts expected;
  expected.evicted = 2;
  expected.stalled = 1;
  EXPECT_TRUE(eventually([&] { return counts() == expected; }, 10s)) << counts();
}

TEST_F(TlsServer, ReloadServesNewConnectionsWithTheNewFilesAndKeepsTheOldOnABadSet) {
  // The server's files in a folder of their own, replaced under it.
  const std::filesystem::path dir = files().path("reloaded");
  std::filesystem::create_directories(dir);
  auto place = [&](const std::string& from, const std::string& to) {
    std::filesystem::copy_file(files().path(from), dir / to,
                               std::filesystem::copy_options::overwrite_existing);
  };
  place("server.crt", "tls.crt");
  place("server.key", "tls.key");
  auto loaded = TlsContext::load({dir / "tls.crt", dir / "tls.key", ""});
  ASSERT_TRUE(loaded.ok()) << loaded.error().reason;
  const std::shared_ptr<TlsContext> tls = loaded.value();
  startTls(tls);

  TlsClient before(port(), authority());
  ASSERT_TRUE(before.handshaken());
  EXPECT_EQ(before.serverName(), "server-one");

  place("renewed.crt", "tls.crt");
  place("renewed.key", "tls.key");
  ASSERT_TRUE(tls->reload().ok());
  TlsClient after(port(), authority());
  EXPECT_EQ(after.serverName(), "server-two");
  // A connection made before the reload goes on with its session.
  before.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(before.read().status, 200);

  std::ofstream(dir / "tls.key") << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
  const base::Status bad = tls->reload();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find((dir / "tls.key").string()), std::string::npos) << bad.error();
  TlsClient later(port(), authority());
  EXPECT_EQ(later.serverName(), "server-two");
  later.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(later.read().status, 200);
}

TEST(TlsContextLoad, NamesTheFileThatDoesNotLoad) {
  ASSERT_TRUE(files().made());
  using File = TlsLoadError::File;
  struct Case {
    TlsFiles given;
    File failing;
  };
  const auto path = [](const char* name) { return files().path(name); };
  const std::vector<Case> cases = {
      {{path("missing.crt"), path("server.key"), ""}, File::certificateChain},
      {{path("server.key"), path("server.key"), ""}, File::certificateChain},  // no certificate
      {{path("server.crt"), path("missing.key"), ""}, File::privateKey},
      {{path("server.crt"), path("server.crt"), ""}, File::privateKey},  // no key
      {{path("server.crt"), path("client.key"), ""}, File::privateKey},  // not the server's key
      {{path("server.crt"), path("server.key"), path("missing.crt")}, File::clientAuthority},
      {{path("server.crt"), path("server.key"), path("server.key")}, File::clientAuthority},
  };
  for (const Case& c : cases) {
    auto loaded = TlsContext::load(c.given);
    ASSERT_FALSE(loaded.ok()) << c.given.certificateChain << " " << c.given.privateKey;
    EXPECT_EQ(loaded.error().file, c.failing) << loaded.error().reason;
    EXPECT_FALSE(loaded.error().reason.empty());
  }
}

}  // namespace
}  // namespace http
