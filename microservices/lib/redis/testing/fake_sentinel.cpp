/*
 * Scripts a sentinel on top of a fake node: the test's thread stores raw RESP replies under a
 * mutex, and the node's serving threads pick them up through the answer callback.
 */
#include "redis/testing/fake_sentinel.h"

#include <utility>

namespace redis::testing {

// The length prefix counts bytes: "pong" becomes "$4\r\npong\r\n".
std::string bulk(const std::string& text) { return "$" + std::to_string(text.size()) + "\r\n" + text + "\r\n"; }

FakeNode::Answer replicaRole() {
  return [](const std::vector<std::string>& command) -> std::optional<std::string> {
    if (command.at(0) != "role") return std::nullopt;
    return "*5\r\n" + bulk("slave") + bulk("127.0.0.1") + ":6379\r\n" + bulk("connected") + ":0\r\n";
  };
}

// The node is constructed after the mutex and replies, so they exist before its threads can call
// back.
FakeSentinel::FakeSentinel() : node_([this](const std::vector<std::string>& command) { return answer(command); }) {}

void FakeSentinel::names(const std::string& host, const std::string& port) {
  answers("*2\r\n" + bulk(host) + bulk(port));
}

void FakeSentinel::answers(std::string reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

void FakeSentinel::announce(const std::string& message) {
  std::lock_guard lock(mutex_);
  announcement_ = "*3\r\n" + bulk("message") + bulk("+switch-master") + bulk(message);
}

std::optional<std::string> FakeSentinel::answer(const std::vector<std::string>& command) {
  std::lock_guard lock(mutex_);
  const std::string& name = command.at(0);
  if (name == "sentinel") return reply_;
  if (name == "subscribe") return "*3\r\n" + bulk("subscribe") + bulk(command.at(1)) + ":1\r\n";
  // The exchange empties the announcement, so it is sent once, right behind the pong in the same
  // write.
  if (name == "ping") return "*2\r\n" + bulk("pong") + bulk("") + std::exchange(announcement_, "");
  return std::nullopt;
}

}  // namespace redis::testing
