#pragma once
// FakeSentinel: a sentinel that answers what the test tells it, for tests of the answers a real
// one would never give: SENTINEL get-master-addr-by-name gets the reply set by names() or
// answers() (any bytes; a null until set), SUBSCRIBE is confirmed, and a "+switch-master"
// message given to announce() goes out with the answer to the subscriber's next PING (the watcher
// sends one a second). Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "redis/testing/fake_node.h"

namespace redis::testing {

// A RESP bulk string.
std::string bulk(const std::string& text);

// An answer for FakeNode: ROLE says "slave" (a replica), everything else as by default.
FakeNode::Answer replicaRole();

class FakeSentinel {
 public:
  FakeSentinel();

  // The primary's host and port as the answer names them, taken as they are.
  void names(const std::string& host, const std::string& port);
  // The raw answer.
  void answers(std::string reply);
  // "<name> <old host> <old port> <new host> <new port>"
  void announce(const std::string& message);

  FakeNode& node() { return node_; }
  std::string address() const { return node_.address(); }

 private:
  std::optional<std::string> answer(const std::vector<std::string>& command);

  std::mutex mutex_;
  std::string reply_ = "*-1\r\n";
  std::string announcement_;
  FakeNode node_;  // last: it stops before the state above goes
};

}  // namespace redis::testing
