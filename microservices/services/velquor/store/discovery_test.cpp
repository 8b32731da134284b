// The discovery announcement: the exact message bytes, and what a real subscriber of
// "peer_discovery" receives.

#include "store/discovery.h"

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
    // The command is an array of two bulk strings, each preceded by its length in bytes: $9 for
    // "subscribe", $14 for "peer_discovery".
    const std::string command = "*2\r\n$9\r\nsubscribe\r\n$" + std::to_string(channel.size()) +
                                "\r\n" + channel + "\r\n";
    EXPECT_EQ(::write(fd_, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    // The confirmation ends with the subscription count, ":1\r\n". Until it has come, a message
    // published could pass the subscriber by.
    while (buffer_.find(":1\r\n") == std::string::npos && fill(60s)) {
    }
    // Drops the confirmation, whose '$' fields next() would otherwise read as those of a message.
    buffer_.clear();
  }
  ~Subscriber() { ::close(fd_); }

  // The payload of the next message, or nullopt when none arrives within `wait`.
  std::optional<std::string> next(std::chrono::milliseconds wait) {
    // Each pass parses again from the start of buffer_, and only a whole message is taken out; a
    // partial one stays until fill() brings more. `wait` applies to each read, so a message that
    // comes in pieces may take longer in total.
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
        // The declared length bounds the field, so a payload may itself hold '$' or a line break.
        // For "*3\r\n$7\r\nmessage\r\n", `at` is 4, `end` 6 and the length 7; the next field
        // starts at 6 + 2 + 7 + 2 = 17.
        const size_t length = std::stoul(buffer_.substr(at + 1, end - at - 1));
        if (buffer_.size() < end + 2 + length + 2) {
          at = std::string::npos;
          break;
        }
        if (field == 2) {
          std::string payload = buffer_.substr(end + 2, length);
          // What follows stays for the next call, since one read can bring several messages.
          buffer_.erase(0, end + 2 + length + 2);
          return payload;
        }
        at = end + 2 + length + 2;
      }
      if (!fill(wait)) return std::nullopt;
    }
  }

 private:
  // Makes one read once the socket has data. False on a timeout, an error or a connection closed
  // by the server (read() returns 0).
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

TEST(DiscoveryMessage, IsCompactOrderedAndEscaped) {
  Peer first;
  first.ID = "peer-a";
  first.Address = "10.0.0.5";
  first.Port = 7400;
  first.NodeID = "node-a";
  Peer second;
  second.ID = "b&<c>";
  second.Address = "";
  second.Port = -1;

  base::Instant at;
  at.seconds = 1748252442;  // 2025-05-26T09:40:42.5Z, shown at +02:00
  at.nanos = 500'000'000;
  // The offset moves only the displayed time, not the instant: 09:40:42 UTC plus 7200 seconds
  // reads 11:40:42+02:00.
  at.offsetSeconds = 7200;

  const std::vector<std::shared_ptr<const std::string>> entries = {
      std::make_shared<const std::string>(announcementEntry(first)),
      std::make_shared<const std::string>(announcementEntry(second))};
  // Keys come in alphabetical order, an empty address or node id and a negative port are still
  // written, and the fraction loses its trailing zeros.
  EXPECT_EQ(discoveryMessage(entries, "velquor-1", at),
            R"({"peers":[{"address":"10.0.0.5","id":"peer-a","node_id":"node-a","port":7400},)"
            R"({"address":"","id":"b\u0026\u003cc\u003e","node_id":"","port":-1}],)"
            R"("source":"velquor-1","timestamp":"2025-05-26T11:40:42.5+02:00"})");
}

TEST(Discovery, PublishesConnectedPeersInConnectionAgeOrder) {
  ServiceFixture f(100, "node<1>");
  // Subscribed before the first announcement, because Redis keeps no published message for later
  // subscribers.
  Subscriber subscriber(f.redisServer.port(), "peer_discovery");

  // Nothing for an empty table, nor for one with only disconnected peers.
  f.service->announceOnce();
  Peer gone = ServiceFixture::samplePeer("gone");
  gone.Connected = false;
  ASSERT_TRUE(f.service->AddPeer(gone));
  f.service->announceOnce();
  // One wait covers both announcements above: a message from either would still be in the socket.
  EXPECT_FALSE(subscriber.next(200ms).has_value());

  // Added in an order that differs from the expected one, oldest first: 300, 120, 0. "middle" is
  // no validator, yet is announced like the others.
  for (const auto& [id, age] : std::vector<std::pair<std::string, int64_t>>{
           {"young", 0}, {"old", 300}, {"middle", 120}}) {
    Peer peer = ServiceFixture::samplePeer(id);
    peer.IsValidator = id != "middle";
    ASSERT_TRUE(f.service->AddPeer(peer));
    f.service->peers.update(f.service->peers.find(id), [&](Peer& p) { p.ConnectionAge = age; });
  }
  f.service->announceOnce();

  auto message = subscriber.next(60s);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message,
            R"({"peers":[)"
            R"({"address":"10.0.0.5","id":"old","node_id":"node-old","port":7400},)"
            R"({"address":"10.0.0.5","id":"middle","node_id":"node-middle","port":7400},)"
            R"({"address":"10.0.0.5","id":"young","node_id":"node-young","port":7400}],)"
            R"("source":"node\u003c1\u003e","timestamp":"2025-05-26T09:40:42+02:00"})");
}

}  // namespace
}  // namespace velquor
