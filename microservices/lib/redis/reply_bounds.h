#pragma once
// How large the reply to each command may be (see ReplyBound): a status for the commands that
// answer one, one value for GET, a page for SCAN, the slot map for CLUSTER SHARDS and CLUSTER
// SLOTS, small answers for the handshake, ROLE and the sentinels, and a generous bound for any
// other command. A reply past its bound fails its connection (see Connection). Pure functions and
// constants, safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "redis/resp_reader.h"

namespace redis {

// OK, PONG, a number, a short error.
inline constexpr ReplyBound kStatusBound{"a status reply", 16, int64_t{64} << 10};
// The server's properties, its modules included.
inline constexpr ReplyBound kHelloBound{"a HELLO answer", 4096, int64_t{1} << 20};
// A primary lists its replicas.
inline constexpr ReplyBound kRoleBound{"a ROLE answer", 65536, int64_t{8} << 20};
// Every shard with its slot ranges and nodes; room for about a thousand nodes.
inline constexpr ReplyBound kSlotMapBound{"a slot map", int64_t{1} << 19, int64_t{64} << 20};
// A sentinel's answer (the primary's host and port, a subscription) or a message it publishes.
inline constexpr ReplyBound kSentinelBound{"a sentinel's answer", 16, int64_t{64} << 10};
// The keys of one invalidation; a larger batch ends the link, which resets the cache.
inline constexpr ReplyBound kInvalidationBound{"an invalidation message", 65536 + 8,
                                               int64_t{16} << 20};
// Any other command.
inline constexpr ReplyBound kAnyReplyBound{"a reply", int64_t{1} << 20, int64_t{512} << 20};

// One value of at most `maxValueBytes` (the reply to GET).
ReplyBound valueBound(int64_t maxValueBytes);

// A SCAN page when COUNT is `count`: the cursor and at most max(4 x count, 1024) keys, 64 MiB.
ReplyBound scanPageBound(int64_t count);

// The bound of the reply to `args` (a command, its name in any case).
ReplyBound replyBoundFor(const std::vector<std::string>& args, int64_t maxValueBytes);

}  // namespace redis
