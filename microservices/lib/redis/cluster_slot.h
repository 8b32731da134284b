#pragma once
// Where a key lives in a Redis Cluster: its hash slot (CRC16 of the key, or of its hash tag, modulo
// 16384), and which argument of a command is the key that routes it. Pure functions, safe from
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redis {

inline constexpr int kClusterSlots = 16384;

// CRC-16/XMODEM (polynomial 0x1021, initial value 0), as Redis Cluster computes it.
uint16_t crc16(std::string_view data);

// The slot of `key`. When the key holds a "{", and a "}" follows it with at least one byte in
// between, only the bytes between the first "{" and the next "}" are hashed (the hash tag), so
// that keys sharing a tag share a slot.
int keySlot(std::string_view key);

// The position in `args` of the key that decides where the command runs: the first argument for
// most commands, the first key after the key count for scripts and functions, nothing for commands
// that name no key (PING, PUBLISH, INFO, SCAN...), which any node can answer. Names compare without
// regard to case.
std::optional<size_t> routingKeyIndex(const std::vector<std::string>& args);

}  // namespace redis
