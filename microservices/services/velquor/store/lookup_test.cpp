// Lookups through the cache against a real Redis server: whatever changes the stored copy from
// outside (SET, DEL, EXPIRE and expiry, FLUSHALL, a restart, a killed tracking link) is reflected
// by the lookups that follow its invalidation; RESP2 servers work through a redirect; a server
// that refuses tracking leaves every lookup going to Redis. The lookup metric tells the sources.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "metrics/peer_metrics.h"
#include "redis/url.h"
#include "registry/peer_json.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::eventually;
using testing::ServiceFixture;
using namespace std::chrono_literals;

std::string lookedUpVersion(VelquorService& service, const std::string& id) {
  auto found = service.registry.GetPeer(id);
  return found.ok() ? found->Version : "<" + found.error().message + ">";
}

double lookups(VelquorService& service, const char* source) {
  return service.store.metrics().Lookups->withLabelValues({source}).value();
}

// Looks `id` up until a lookup is answered from the cache (the service's own SET invalidates the
// entry its first lookup may have filled).
bool cacheHolds(VelquorService& service, const std::string& id) {
  return eventually([&] {
    (void)service.registry.GetPeerJson(id);
    return lookups(service, "cache") > 0;
  });
}

std::unique_ptr<VelquorService> serviceOn(const std::string& url) {
  static prom::Registry unserved;  // nobody scrapes it: the tests read the metrics directly
  return std::make_unique<VelquorService>(
      redis::connect(redis::parseUrl(url).value()), NewPeerMetrics(), 100,
      "velquor-1", unserved);
}

TEST(Lookups, SecondLookupIsAnsweredFromTheCache) {
  ServiceFixture f;
  ASSERT_TRUE(f.service->store.cacheEnabled());
  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->registry.AddPeer(peer));
  ASSERT_TRUE(cacheHolds(*f.service, "a"));
  EXPECT_GE(lookups(*f.service, "store"), 1);
  EXPECT_EQ(*f.service->registry.GetPeerJson("a").value(), peerToJson(peer));
  // The copy reads as the table's record, so the cache holds the table's own encoding, no copy.
  EXPECT_EQ(f.service->registry.GetPeerJson("a").value(), f.service->registry.record("a")->json);
  (void)f.service->registry.GetPeerJson("nobody");  // 404: counted nowhere
  EXPECT_EQ(lookups(*f.service, "table"), 0);
}

// The service's own writes answer at once: a lookup right after an update or a removal never gets
// the copy from before, even though Redis's invalidation of the key may still be on its way.
TEST(Lookups, OwnWritesAreNeverAnsweredFromAnOlderCachedCopy) {
  ServiceFixture f;
  // Looks "a" up until one more lookup is answered from the cache.
  auto cached = [&] {
    const double before = lookups(*f.service, "cache");
    return eventually([&] {
      (void)f.service->registry.GetPeerJson("a");
      return lookups(*f.service, "cache") > before;
    });
  };
  auto write = [&](const std::string& version) {
    Peer peer = ServiceFixture::samplePeer("a");
    peer.Version = version;
    return f.service->registry.AddPeer(peer).ok();
  };
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(write("first"));
    ASSERT_TRUE(cached());
    ASSERT_TRUE(write("second"));
    ASSERT_EQ(lookedUpVersion(*f.service, "a"), "second");
    ASSERT_TRUE(cached());
    ASSERT_TRUE(f.service->registry.RemovePeer("a"));
    auto found = f.service->registry.GetPeerJson("a");
    ASSERT_TRUE(found.ok());
    ASSERT_NE(found.value()->find(R"("connected":false)"), std::string::npos);
  }
}

TEST(Lookups, OutsideChangesReachTheNextLookups) {
  const struct {
    const char* name;
    std::function<void(redis::Client&)> change;
    const char* version;  // the stored copy's, or the table's "1.4.2" once there is none
  } cases[] = {
      {"SET", [](redis::Client& r) {
         Peer other = ServiceFixture::samplePeer("a");
         other.Version = "outside";
         ASSERT_TRUE(r.set("peer:a", peerToJson(other), 3600s).ok());
       }, "outside"},
      {"DEL", [](redis::Client& r) { ASSERT_TRUE(r.del("peer:a").ok()); }, "1.4.2"},
      {"EXPIRE", [](redis::Client& r) { ASSERT_TRUE(r.command({"expire", "peer:a", "0"}).ok()); },
       "1.4.2"},
      {"expiry", [](redis::Client& r) { ASSERT_TRUE(r.command({"pexpire", "peer:a", "50"}).ok()); },
       "1.4.2"},
      {"FLUSHALL", [](redis::Client& r) { ASSERT_TRUE(r.command({"flushall"}).ok()); }, "1.4.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    Peer stored = ServiceFixture::samplePeer("a");
    stored.Version = "stored";
    ASSERT_TRUE(f.service->registry.AddPeer(stored));
    // The table keeps "stored" too; make the table's answer tell itself apart.
    Peer inTable = f.service->registry.record("a").value();
    inTable.Version = "1.4.2";
    f.service->registry.restore({inTable});
    ASSERT_TRUE(cacheHolds(*f.service, "a"));
    ASSERT_EQ(lookedUpVersion(*f.service, "a"), "stored");

    c.change(*f.store);
    EXPECT_TRUE(eventually([&] { return lookedUpVersion(*f.service, "a") == c.version; }));
  }
}

TEST(Lookups, TheCacheIsDroppedWhenTheLinkIsLostOrTheServerRestarts) {
  const struct {
    const char* name;
    std::function<void(ServiceFixture&)> fault;
  } cases[] = {
      {"tracking link killed",
       [](ServiceFixture& f) {
         ASSERT_TRUE(f.store->command({"client", "kill", "type", "normal", "skipme", "yes"}).ok());
       }},
      {"server restarted",
       [](ServiceFixture& f) {
         f.redisServer.stop();
         f.redisServer.start();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    Peer stored = ServiceFixture::samplePeer("a");
    stored.Version = "stored";
    ASSERT_TRUE(f.service->registry.AddPeer(stored));
    ASSERT_TRUE(cacheHolds(*f.service, "a"));
    c.fault(f);
    // Whatever Redis holds now (an empty restarted server, or a copy written while the link was
    // down) is what lookups answer.
    Peer outside = ServiceFixture::samplePeer("a");
    outside.Version = "while away";
    ASSERT_TRUE(eventually([&] { return f.store->set("peer:a", peerToJson(outside), 3600s).ok(); }));
    EXPECT_TRUE(eventually([&] { return lookedUpVersion(*f.service, "a") == "while away"; }));
  }
}

TEST(Lookups, ARespTwoServerIsTrackedThroughARedirect) {
  redis::testing::RedisServer server;
  auto service = serviceOn(server.url() + "?protocol=2");
  auto outside = redis::connect(redis::parseUrl(server.url()).value());
  ASSERT_TRUE(service->store.cacheEnabled());
  Peer stored = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(service->registry.AddPeer(stored));
  ASSERT_TRUE(cacheHolds(*service, "a"));
  Peer changed = stored;
  changed.Version = "outside";
  ASSERT_TRUE(outside->set("peer:a", peerToJson(changed), 3600s).ok());
  EXPECT_TRUE(eventually([&] { return lookedUpVersion(*service, "a") == "outside"; }));
}

TEST(Lookups, WithoutTrackingEveryLookupAsksRedis) {
  redis::testing::RedisServer server(redis::testing::ServerConfig{.lines = {"rename-command CLIENT \"\""}});
  auto service = serviceOn(server.url());
  EXPECT_FALSE(service->store.cacheEnabled());
  Peer stored = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(service->registry.AddPeer(stored));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookedUpVersion(*service, "a"), stored.Version);
  EXPECT_EQ(lookups(*service, "store"), 3);
  EXPECT_EQ(lookups(*service, "cache"), 0);
}

}  // namespace
}  // namespace velquor
