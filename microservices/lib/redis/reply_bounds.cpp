/*
 * Picks the size limit for a reply from the words of its command, so that a reader can be given
 * the limit before the reply arrives. The tests in replyBoundFor run from top to bottom and the
 * first match decides; a command that matches none gets the general bound. Limits that depend on a
 * number, for a single value or a scan page, are computed in the units RespReader charges: values,
 * and wire bytes plus the fixed size of a Reply.
 */
#include "redis/reply_bounds.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "redis/reply.h"

namespace redis {
namespace {

constexpr int64_t kMaxScanCount = int64_t{1} << 20;

// Folds ASCII capitals in `arg` alone, so `name` must be given in lower case or it cannot match.
// The size test comes first because std::equal reads as many characters of `name` as `arg` has.
bool named(std::string_view arg, std::string_view name) {
  return arg.size() == name.size() &&
         std::equal(arg.begin(), arg.end(), name.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

template <size_t N>
bool namedOneOf(std::string_view arg, const std::string_view (&names)[N]) {
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view name) { return named(arg, name); });
}

// Commands whose reply is a status, a number or a short error.
constexpr std::string_view kStatusCommands[] = {
    "ping",    "del",       "unlink",   "publish", "expire",   "pexpire", "expireat",
    "pexpireat", "persist", "auth",      "select",   "asking",  "readonly", "readwrite", "quit",
    "exists",  "dbsize",    "flushall",  "flushdb",  "replicaof", "slaveof", "wait",   "subscribe",
};
constexpr std::string_view kStatusClientCommands[] = {
    "setinfo", "setname", "id", "tracking", "caching", "no-evict", "no-touch", "reply",
};
constexpr std::string_view kValueCommands[] = {"get", "getdel", "getex", "getset"};

// The COUNT of a SCAN, 10 (the server's default) when absent or unreadable.
int64_t scanCount(const std::vector<std::string>& args) {
  // Starts after the command and the cursor. An unreadable number does not end the search: in
  // "scan 0 match count count 5" the pattern "count" is followed by a non-number, and the next
  // pass finds 5.
  for (size_t i = 2; i + 1 < args.size(); ++i) {
    if (!named(args[i], "count")) continue;
    const std::string& text = args[i + 1];
    int64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() && count > 0) {
      return std::min(count, kMaxScanCount);
    }
  }
  return 10;
}

}  // namespace

ReplyBound valueBound(int64_t maxValueBytes) {
  // The value's fixed size, header ("$<length>\r\n") and final line end come on top.
  const int64_t header = static_cast<int64_t>(std::to_string(maxValueBytes).size()) + 3;
  // With an 80-byte Reply and 1000 bytes allowed this gives 80 + 7 + 1000 + 2 = 1089; a value of
  // 1001 bytes needs 1090 and is refused.
  return {"a GET value", 1, static_cast<int64_t>(sizeof(Reply)) + header + maxValueBytes + 2};
}

ReplyBound scanPageBound(int64_t count) {
  // The 3 are the outer array, the cursor and the array of keys. A count of 10 gives 3 + 1024, a
  // count of 512 gives 3 + 2048.
  return {"a SCAN page", 3 + std::max<int64_t>(4 * std::clamp<int64_t>(count, 1, kMaxScanCount), 1024),
          int64_t{64} << 20};
}

ReplyBound replyBoundFor(const std::vector<std::string>& args, int64_t maxValueBytes) {
  if (args.empty()) return kStatusBound;
  const std::string_view name = args[0];
  const std::string_view sub = args.size() > 1 ? std::string_view(args[1]) : std::string_view();
  if (namedOneOf(name, kValueCommands)) return valueBound(maxValueBytes);
  if (named(name, "set")) {
    // SET ... GET answers the old value.
    const bool withGet = std::any_of(args.begin() + std::min<size_t>(3, args.size()), args.end(),
                                     [](const std::string& arg) { return named(arg, "get"); });
    return withGet ? valueBound(maxValueBytes) : kStatusBound;
  }
  if (namedOneOf(name, kStatusCommands)) return kStatusBound;
  if (named(name, "client") && namedOneOf(sub, kStatusClientCommands)) return kStatusBound;
  if (named(name, "scan")) return scanPageBound(scanCount(args));
  if (named(name, "cluster") && (named(sub, "shards") || named(sub, "slots"))) return kSlotMapBound;
  if (named(name, "hello")) return kHelloBound;
  if (named(name, "role")) return kRoleBound;
  if (named(name, "sentinel") && named(sub, "get-master-addr-by-name")) return kSentinelBound;
  return kAnyReplyBound;
}

}  // namespace redis
