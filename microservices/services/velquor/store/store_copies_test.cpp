// What the registry's writes leave in a real Redis server, through the store: the record's JSON
// under "peer:" + id with an hour's expiry, copies that cannot be read (the lookup falls back to
// the table), a server that is down, and the announcements on the "peer_discovery" channel.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "registry/peer_json.h"
#include "tests/service_fixture.h"

namespace velquor {
namespace {

using testing::ServiceFixture;
using namespace std::chrono_literals;

double connections(const ServiceFixture& f, const char* type) {
  return f.service->metrics.PeerConnections->withLabelValues({type, "success"}).value();
}

// A RESP2 subscriber on one channel, reading published payloads off a raw socket.
class Subscriber {
 public:
  Subscriber(int port, const std::string& channel) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string command = "*2\r\n$9\r\nsubscribe\r\n$" + std::to_string(channel.size()) +
                                "\r\n" + channel + "\r\n";
    EXPECT_EQ(::write(fd_, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    // The confirmation ends with the subscription count, ":1\r\n". Until it has come, a message
    // published could pass the subscriber by.
    while (buffer_.find(":1\r\n") == std::string::npos && fill(60s)) {
    }
    buffer_.clear();
  }
  ~Subscriber() { ::close(fd_); }

  // The payload of the next message, or nullopt when none arrives within `wait`.
  std::optional<std::string> next(std::chrono::milliseconds wait) {
    for (;;) {
      // A message is *3, $7 message, $<n> channel, $<n> payload.
      size_t at = 0;
      for (int field = 0; field < 3 && at != std::string::npos; ++field) {
        at = buffer_.find('$', at);
        if (at == std::string::npos) break;
        const size_t end = buffer_.find("\r\n", at);
        if (end == std::string::npos) {
          at = std::string::npos;
          break;
        }
        const size_t length = std::stoul(buffer_.substr(at + 1, end - at - 1));
        if (buffer_.size() < end + 2 + length + 2) {
          at = std::string::npos;
          break;
        }
        if (field == 2) {
          std::string payload = buffer_.substr(end + 2, length);
          buffer_.erase(0, end + 2 + length + 2);
          return payload;
        }
        at = end + 2 + length + 2;
      }
      if (!fill(wait)) return std::nullopt;
    }
  }

 private:
  bool fill(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, n);
    return true;
  }

  int fd_ = -1;
  std::string buffer_;
};

TEST(AddPeer, NewPeerIsStoredWithExpiry) {
  ServiceFixture f;
  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->registry.AddPeer(peer));

  auto stored = f.store->get("peer:a");
  ASSERT_TRUE(stored.ok() && stored.value());
  EXPECT_EQ(*stored.value(), peerToJson(peer));
  auto ttl = f.store->command({"ttl", "peer:a"});
  ASSERT_TRUE(ttl.ok());
  EXPECT_GE(ttl->integer, 3590);
  EXPECT_LE(ttl->integer, 3600);
}

TEST(GetPeer, AnUnreadableCopySendsTheLookupToTheTable) {
  ServiceFixture f;
  Peer inTable = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->registry.AddPeer(inTable));

  // An undecodable copy, or one followed by other text, sends the lookup to the table.
  for (const char* bad : {"not json", R"({"id":"a"} trailing)", R"({"port":"80"})"}) {
    ASSERT_TRUE(f.store->set("peer:a", bad, 3600s));
    EXPECT_EQ(f.service->registry.GetPeer("a").value(), f.service->registry.record("a").value())
        << bad;
    ASSERT_TRUE(f.store->set("peer:gone", bad, 3600s));
    auto missing = f.service->registry.GetPeer("gone");
    ASSERT_FALSE(missing) << bad;
    EXPECT_EQ(missing.error().kind, RegistryError::Kind::notFound);
    EXPECT_EQ(missing.error().message, "peer gone not found");
  }
}

TEST(Registry, KeepsWorkingFromTheTableWhileRedisIsDown) {
  ServiceFixture f;
  f.redisServer.stop();

  Peer peer = ServiceFixture::samplePeer("a");
  ASSERT_TRUE(f.service->registry.AddPeer(peer));
  EXPECT_EQ(f.service->registry.GetPeer("a").value(), peer);
  ASSERT_TRUE(f.service->registry.RemovePeer("a"));
  EXPECT_EQ(connections(f, "add"), 1);
  EXPECT_EQ(connections(f, "remove"), 1);
}

TEST(Discovery, AnnouncementsReachSubscribersOfPeerDiscovery) {
  ServiceFixture f(100, "node<1>");
  Subscriber subscriber(f.redisServer.port(), "peer_discovery");

  Peer peer = ServiceFixture::samplePeer("old");
  ASSERT_TRUE(f.service->registry.AddPeer(peer));
  f.service->announceOnce();

  auto message = subscriber.next(60s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message,
            R"({"peers":[)"
            R"({"address":"10.0.0.5","id":"old","node_id":"node-old","port":7400}],)"
            R"("source":"node\u003c1\u003e","timestamp":"2025-05-26T09:40:42+02:00"})");
}

}  // namespace
}  // namespace velquor
