// The client side of bench/events/many_watchers: POST /peers rounds of a fixed number of requests
// (8 connections, each sending its next request once the last was answered) without watchers,
// then with thousands of GET /events watchers connected, then without again; it checks that every
// watcher received every change of each watched round, in order, and notes the service's memory.
//   event_crowd PORT SERVICE_PID WATCHERS POSTS ROUNDS BODIES_FILE
// Prints one "name value" line per figure (req/s per round, RSS in KiB, delivery checks).
// The watchers are read by one thread with epoll, in large reads, counting the "id:" lines of
// each stream and checking that their numbers follow each other.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "event_crowd: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// `receiveBuffer`: the socket's receive buffer in bytes, fixed (0: the kernel's, growing as it
// likes).
int connectTo(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  if (receiveBuffer != 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("connect");
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) fail("send");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads one answer (head and Content-Length body) from a blocking socket; false unless 2xx.
bool readAnswer(int fd, std::string& buffer) {
  size_t headEnd;
  char chunk[16384];
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) fail("recv of an answer");
    buffer.append(chunk, static_cast<size_t>(n));
  }
  const bool ok = buffer.compare(0, 10, "HTTP/1.1 2") == 0;
  size_t length = 0;
  const size_t at = buffer.find("Content-Length: ");
  if (at != std::string::npos && at < headEnd) {
    length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
  }
  while (buffer.size() < headEnd + 4 + length) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) fail("recv of a body");
    buffer.append(chunk, static_cast<size_t>(n));
  }
  buffer.erase(0, headEnd + 4 + length);
  return ok;
}

struct Round {
  double rate = 0;        // requests per second
  double slowestMs = 0;   // the slowest answer
};

// One round: `posts` requests over 8 connections.
Round postRound(int port, const std::vector<std::string>& requests, int posts) {
  constexpr int kConnections = 8;
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) sockets.push_back(connectTo(port));
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<Clock::duration> slowest(kConnections, Clock::duration::zero());
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i, fd = sockets[static_cast<size_t>(i)]] {
      std::string buffer;
      for (int n = next++; n < posts; n = next++) {
        const auto sent = Clock::now();
        sendAll(fd, requests[static_cast<size_t>(n) % requests.size()]);
        if (!readAnswer(fd, buffer)) ++refused;
        Clock::duration& mine = slowest[static_cast<size_t>(i)];
        mine = std::max(mine, Clock::now() - sent);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : sockets) ::close(fd);
  if (refused != 0) {
    errno = 0;
    fail(std::to_string(refused.load()) + " POSTs were not answered 2xx");
  }
  return Round{posts / seconds,
               std::chrono::duration<double, std::milli>(
                   *std::max_element(slowest.begin(), slowest.end())).count()};
}

// The watchers' streams, read by one thread.
class Crowd {
 public:
  static constexpr int kReceiveBuffer = 64 * 1024;

  Crowd(int port, int count) : streams_(static_cast<size_t>(count)) {
    epoll_ = ::epoll_create1(0);
    if (epoll_ < 0) fail("epoll_create1");
    for (size_t i = 0; i < streams_.size(); ++i) {
      Stream& s = streams_[i];
      // Fixed receive buffers: left to grow, the streams of one round (gigabytes on loopback)
      // would sit in the kernel's receive queues past its TCP memory bounds, and the kernel would
      // then drop packets of every connection, the POSTs' included.
      s.fd = connectTo(port, kReceiveBuffer);
      sendAll(s.fd, "GET /events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n");
      ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = i;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &event) != 0) fail("epoll_ctl");
    }
    reader_ = std::thread([this] { read(); });
  }
  ~Crowd() {
    stop_ = true;
    reader_.join();
    for (Stream& s : streams_) ::close(s.fd);
    ::close(epoll_);
  }

  // Waits until every stream has at least `events` events (or its head, for 0), up to `limit`.
  bool waitFor(uint64_t events, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (minimum(events) && broken_ == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Whether every stream has its head and `events` events exactly, numbered one after another.
  std::string check(uint64_t events) const {
    uint64_t wrong = 0;
    for (const Stream& s : streams_) wrong += s.count.load() != events || s.gaps.load() != 0;
    return wrong == 0 && broken_ == 0 ? "ok"
                                     : std::to_string(wrong) + " streams wrong, " +
                                           std::to_string(broken_.load()) + " broken";
  }

 private:
  struct Stream {
    int fd = -1;
    bool headDone = false;
    std::string carry;  // the unread end of the last read: a line cut by the read's end
    uint64_t lastId = 0;
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> gaps{0};
  };

  bool minimum(uint64_t events) const {
    for (const Stream& s : streams_) {
      if (!s.headDone || s.count.load() < events) return false;
    }
    return true;
  }

  void read() {
    std::vector<epoll_event> events(1024);
    std::vector<char> buffer(1 << 20);
    while (!stop_) {
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      for (int i = 0; i < n; ++i) {
        Stream& s = streams_[events[static_cast<size_t>(i)].data.u64];
        for (;;) {
          const size_t kept = s.carry.size();
          std::memcpy(buffer.data(), s.carry.data(), kept);
          const ssize_t got = ::recv(s.fd, buffer.data() + kept, buffer.size() - kept, 0);
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (got <= 0) {
            ++broken_;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, s.fd, nullptr);
            break;
          }
          scan(s, std::string_view(buffer.data(), kept + static_cast<size_t>(got)));
        }
      }
    }
  }

  void scan(Stream& s, std::string_view bytes) {
    if (!s.headDone) {
      const size_t end = bytes.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        s.carry.assign(bytes);
        return;
      }
      if (!bytes.starts_with("HTTP/1.1 200")) ++broken_;
      s.headDone = true;
      bytes.remove_prefix(end + 2);  // keeps "\r\n" before the first event
    }
    constexpr std::string_view kId = "\nid: ";
    for (;;) {
      const size_t at = bytes.find(kId);
      if (at == std::string_view::npos) {
        s.carry.assign(bytes.substr(bytes.size() - std::min(bytes.size(), kId.size() - 1)));
        return;
      }
      const size_t lineEnd = bytes.find('\n', at + kId.size());
      if (lineEnd == std::string_view::npos) {
        s.carry.assign(bytes.substr(at));
        return;
      }
      const uint64_t id = std::strtoull(bytes.data() + at + kId.size(), nullptr, 10);
      if (s.lastId != 0 && id != s.lastId + 1) ++s.gaps;
      s.lastId = id;
      ++s.count;
      bytes.remove_prefix(lineEnd);
    }
  }

  std::vector<Stream> streams_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> broken_{0};
  std::thread reader_;
};

// A line of /proc/PID/status, in KiB.
long statusKiB(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: event_crowd PORT SERVICE_PID WATCHERS POSTS ROUNDS BODIES_FILE\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const int watchers = std::atoi(argv[3]);
  const int posts = std::atoi(argv[4]);
  const int rounds = std::atoi(argv[5]);
  std::vector<std::string> requests;
  std::ifstream bodies(argv[6]);
  for (std::string body; std::getline(bodies, body);) {
    requests.push_back("POST /peers HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  if (requests.empty()) fail("no bodies");

  std::vector<Round> unwatched;
  for (int r = 0; r < rounds; ++r) unwatched.push_back(postRound(port, requests, posts));
  const long rssBefore = statusKiB(pid, "VmRSS:");
  std::vector<Round> watched;
  std::string delivery = "ok";
  double slowestDelivery = 0;
  long rssConnected = 0;
  {
    const auto connectStart = Clock::now();
    Crowd crowd(port, watchers);
    if (!crowd.waitFor(0, 120s)) fail("the watchers did not all get their answer's head");
    std::printf("connect_seconds %.2f\n",
                std::chrono::duration<double>(Clock::now() - connectStart).count());
    rssConnected = statusKiB(pid, "VmRSS:");
    for (int r = 1; r <= rounds; ++r) {
      const auto start = Clock::now();
      watched.push_back(postRound(port, requests, posts));
      const uint64_t expected = static_cast<uint64_t>(r) * static_cast<uint64_t>(posts);
      if (!crowd.waitFor(expected, 300s)) delivery = "incomplete";
      slowestDelivery =
          std::max(slowestDelivery, std::chrono::duration<double>(Clock::now() - start).count());
      if (delivery == "ok") delivery = crowd.check(expected);
    }
  }
  const long rssAfter = statusKiB(pid, "VmRSS:");
  const long peak = statusKiB(pid, "VmHWM:");
  for (int r = 0; r < rounds; ++r) unwatched.push_back(postRound(port, requests, posts));

  std::vector<double> unwatchedRates;
  std::vector<double> watchedRates;
  for (const Round& round : unwatched) {
    std::printf("unwatched_rps %.0f\nunwatched_slowest_ms %.1f\n", round.rate, round.slowestMs);
    unwatchedRates.push_back(round.rate);
  }
  for (const Round& round : watched) {
    std::printf("watched_rps %.0f\nwatched_slowest_ms %.1f\n", round.rate, round.slowestMs);
    watchedRates.push_back(round.rate);
  }
  std::printf("unwatched_median_rps %.0f\nwatched_median_rps %.0f\nratio %.2f\n",
              median(unwatchedRates), median(watchedRates),
              median(watchedRates) / median(unwatchedRates));
  std::printf("delivery %s\nslowest_round_delivered_seconds %.2f\n", delivery.c_str(),
              slowestDelivery);
  std::printf("rss_kib_before %ld\nrss_kib_connected %ld\nrss_kib_after %ld\nrss_kib_peak %ld\n",
              rssBefore, rssConnected, rssAfter, peak);
  return delivery == "ok" ? 0 : 1;
}
