/*
 * Turns a node's reply to CLUSTER SHARDS or CLUSTER SLOTS into a SlotLayout. Both parsers check
 * the reply's shape, work out the address of a range's primary and hand it to assign(), the one
 * place that bounds the slots, gives an address its index and fills the owner table. A malformed
 * shape fails the whole parse, while a primary without a usable address only leaves its slots at
 * -1, so a caller that needs full coverage has to look at uncoveredSlots() as well.
 */
#include "redis/cluster_layout.h"

#include <algorithm>

#include "redis/cluster_redirect.h"
#include "redis/cluster_slot.h"
#include "redis/host_port.h"

namespace redis {
namespace {

// A set is accepted too, since the callers only walk `elements`; for a map these are names and
// values in turn, which field() relies on.
bool isAggregate(const Reply& reply) {
  return reply.type == Reply::Type::array || reply.type == Reply::Type::map || reply.type == Reply::Type::set;
}

// The value named `name` in a RESP3 map or a RESP2 array of names and values; null when absent.
const Reply* field(const Reply& record, std::string_view name) {
  if (!isAggregate(record)) return nullptr;
  // Steps over pairs, and the `i + 1` bound keeps a last name without a value from being read past
  // the end: with 3 elements only index 0 is tried as a name.
  for (size_t i = 0; i + 1 < record.elements.size(); i += 2) {
    if (record.elements[i].isString() && record.elements[i].str == name) return &record.elements[i + 1];
  }
  return nullptr;
}

// Folds an absent field and one that is no string into an empty view, so callers compare without a
// null check. The view points into the reply and must not outlive it.
std::string_view text(const Reply* reply) {
  return reply != nullptr && reply->isString() ? std::string_view(reply->str) : std::string_view();
}

bool validPort(int64_t port) { return port > 0 && port <= 65535; }

// Gives slots first..last to primary `address`, adding it to the list when new.
base::Status assign(SlotLayout& layout, int64_t first, int64_t last, const std::string& address) {
  // Both ends are inclusive, so 0..16383 is the widest range. This has to come before the fill
  // below, which uses the numbers as offsets into `owner`.
  if (first < 0 || last >= kClusterSlots || first > last) return base::Error{"redis: cluster: invalid slot range"};
  auto found = std::find(layout.primaries.begin(), layout.primaries.end(), address);
  if (found == layout.primaries.end()) {
    // Keeps the index within int16_t: with at most 16384 primaries the highest is 16383.
    if (layout.primaries.size() >= kClusterSlots) return base::Error{"redis: cluster: too many primaries"};
    layout.primaries.push_back(address);
    // push_back may have moved the elements, which leaves the old iterator invalid.
    found = layout.primaries.end() - 1;
  }
  auto index = static_cast<int16_t>(found - layout.primaries.begin());
  // The fill's end is exclusive, hence `last + 1`: 0..99 sets 100 entries. Where ranges overlap,
  // the later one wins.
  std::fill(layout.owner.begin() + first, layout.owner.begin() + last + 1, index);
  return {};
}

// The primary's address of one shard, or empty when the shard has none.
std::string shardPrimary(const Reply& nodes, bool tls) {
  // The first usable master that is not online, returned only when the loop meets no online one.
  std::string chosen;
  for (const Reply& node : nodes.elements) {
    if (text(field(node, "role")) != "master") continue;
    const Reply* port = tls ? field(node, "tls-port") : nullptr;
    if (port == nullptr) port = field(node, "port");
    std::string_view host = text(field(node, "endpoint"));
    if (host.empty() || host == "?") host = text(field(node, "ip"));
    if (port == nullptr || port->type != Reply::Type::integer || !validPort(port->integer) ||
        !isHostOrAddress(host)) {
      continue;
    }
    std::string address = nodeAddress(host, static_cast<int>(port->integer));
    if (text(field(node, "health")) == "online") return address;
    if (chosen.empty()) chosen = std::move(address);
  }
  return chosen;
}

}  // namespace

int SlotLayout::uncoveredSlots() const {
  return static_cast<int>(std::count(owner.begin(), owner.end(), int16_t{-1}));
}

base::Result<SlotLayout> parseClusterShards(const Reply& reply, bool tls) {
  if (!isAggregate(reply)) return base::Error{"redis: cluster: unexpected reply to cluster shards"};
  SlotLayout layout;
  for (const Reply& shard : reply.elements) {
    const Reply* slots = field(shard, "slots");
    const Reply* nodes = field(shard, "nodes");
    // field() gives null for a shard that is no aggregate, so this check covers that case too. The
    // even count is what makes `i + 1` valid in the loop below.
    if (slots == nullptr || nodes == nullptr || !isAggregate(*slots) || !isAggregate(*nodes) ||
        slots->elements.size() % 2 != 0) {
      return base::Error{"redis: cluster: unexpected shard in cluster shards"};
    }
    if (slots->elements.empty()) continue;  // a shard that serves nothing (yet)
    std::string primary = shardPrimary(*nodes, tls);
    // The slots stay at -1, and the shard's ranges are not checked, as the loop below is never
    // reached.
    if (primary.empty()) continue;
    // The ranges lie flat in one list: [0, 99, 200, 299] gives 0..99 and 200..299 to the same
    // primary.
    for (size_t i = 0; i < slots->elements.size(); i += 2) {
      const Reply& first = slots->elements[i];
      const Reply& last = slots->elements[i + 1];
      if (first.type != Reply::Type::integer || last.type != Reply::Type::integer) {
        return base::Error{"redis: cluster: invalid slot range"};
      }
      if (auto status = assign(layout, first.integer, last.integer, primary); !status) {
        return base::Error{status.error()};
      }
    }
  }
  return layout;
}

base::Result<SlotLayout> parseClusterSlots(const Reply& reply, std::string_view answeredBy) {
  if (!isAggregate(reply)) return base::Error{"redis: cluster: unexpected reply to cluster slots"};
  SlotLayout layout;
  for (const Reply& range : reply.elements) {
    if (range.type != Reply::Type::array || range.elements.size() < 3) {
      return base::Error{"redis: cluster: unexpected range in cluster slots"};
    }
    const Reply& first = range.elements[0];
    const Reply& last = range.elements[1];
    const Reply& node = range.elements[2];
    if (first.type != Reply::Type::integer || last.type != Reply::Type::integer ||
        node.type != Reply::Type::array || node.elements.size() < 2 || !node.elements[0].isString() ||
        node.elements[1].type != Reply::Type::integer || !validPort(node.elements[1].integer)) {
      return base::Error{"redis: cluster: unexpected range in cluster slots"};
    }
    std::string_view host = node.elements[0].str;
    std::string address;
    if (host.empty()) {
      // The answering node's own host, with the port given here.
      std::string_view self = answeredBy.substr(0, answeredBy.rfind(':'));
      // nodeAddress() adds brackets itself, so those of an IPv6 host come off first:
      // "[fe80::1]:7000" is cut to "[fe80::1]", then to "fe80::1".
      if (self.size() >= 2 && self.front() == '[') self = self.substr(1, self.size() - 2);
      address = nodeAddress(self, static_cast<int>(node.elements[1].integer));
    } else if (!isHostOrAddress(host)) {
      continue;  // the primary's address is unknown ("?") or no address: its slots stay uncovered
    } else {
      address = nodeAddress(host, static_cast<int>(node.elements[1].integer));
    }
    if (auto status = assign(layout, first.integer, last.integer, address); !status) {
      return base::Error{status.error()};
    }
  }
  return layout;
}

}  // namespace redis
