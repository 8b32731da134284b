/*
 * Works out where a command has to run: routingKeyIndex() finds the argument that is the key by
 * looking the command's name up in three lists, and keySlot() hashes a key, or its tag, with a
 * table-driven CRC. A name in none of the lists is taken to have its key as first argument, so a
 * command of another shape needs an entry to be routed by its key.
 */
#include "redis/cluster_slot.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace redis {
namespace {

// Entry n is the CRC of the single byte n, worked out bit by bit from the top. For byte 1 the set
// bit reaches the top after seven shifts, and the eighth XORs in the polynomial: entry 1 is
// 0x1021.
constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    table[static_cast<size_t>(byte)] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// Commands that name no key: any node answers them (or, like SCAN and DBSIZE, answers for itself).
constexpr std::string_view kKeyless[] = {
    "acl",       "asking",   "auth",     "bgrewriteaof", "bgsave",   "client",    "cluster",
    "command",   "config",   "dbsize",   "debug",        "discard",  "echo",      "exec",
    "failover",  "flushall", "flushdb",  "function",     "hello",    "info",      "keys",
    "lastsave",  "latency",  "lolwut",   "module",       "monitor",  "multi",     "ping",
    "psubscribe", "publish", "pubsub",   "punsubscribe", "quit",     "randomkey", "readonly",
    "readwrite", "replicaof", "reset",   "role",         "save",     "scan",      "script",
    "select",    "shutdown", "slaveof",  "slowlog",      "subscribe", "swapdb",   "time",
    "unsubscribe", "unwatch", "wait",
};

// Commands whose key follows a subcommand.
constexpr std::string_view kKeySecond[] = {"memory", "object", "xgroup", "xinfo"};

// Scripts and functions: the key count is the second argument, the keys follow it.
constexpr std::string_view kScripted[] = {"eval", "eval_ro", "evalsha", "evalsha_ro", "fcall", "fcall_ro"};

// Only `name` is folded, so the lists must be in lower case. The sizes are compared first because
// std::equal here does not know where `lowerName` ends.
bool named(std::string_view name, std::string_view lowerName) {
  return name.size() == lowerName.size() &&
         std::equal(name.begin(), name.end(), lowerName.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

template <size_t N>
bool among(std::string_view name, const std::string_view (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return named(name, n); });
}

}  // namespace

uint16_t crc16(std::string_view data) {
  uint16_t crc = 0;
  for (char c : data) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xff]);
  }
  return crc;
}

int keySlot(std::string_view key) {
  size_t open = key.find('{');
  if (open != std::string_view::npos) {
    size_t close = key.find('}', open + 1);
    // For "foo{}{bar}" `close` is `open + 1`, so the whole key is hashed and the later tag is not
    // tried.
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  return crc16(key) % kClusterSlots;
}

std::optional<size_t> routingKeyIndex(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  const std::string& name = args[0];
  if (among(name, kKeyless)) return std::nullopt;
  if (among(name, kKeySecond)) return args.size() > 2 ? std::optional<size_t>(2) : std::nullopt;
  if (among(name, kScripted)) {
    // Name, script, count and first key: index 3 exists only from four arguments on.
    if (args.size() < 4) return std::nullopt;
    const std::string& count = args[2];
    int64_t keys = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), keys);
    // With a count of 0, what follows are plain arguments, not keys.
    if (error != std::errc() || end != count.data() + count.size() || keys <= 0) return std::nullopt;
    return 3;
  }
  return 1;
}

}  // namespace redis
