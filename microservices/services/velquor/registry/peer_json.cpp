/*
 * Turns peer records into compact JSON and back. Writing sizes the output for the worst case,
 * fills it through a raw pointer and cuts it to length, so the size bound has to grow with
 * whatever is written. Reading is one pass over the text: each member name becomes a field index,
 * which picks the typed reader that fills the record in place. Errors are collected on the side
 * during the pass, and only at its end is the record returned or dropped as a whole.
 */
#include "registry/peer_json.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "json/fold.h"
#include "json/number.h"
#include "json/reader.h"
#include "json/rfc3339.h"
#include "json/writer.h"

namespace velquor {
namespace {

// The order must be that of kKeys: the index a member name matches there is cast straight to a
// Field, and error messages look the key up by Field.
enum Field {
  kId,
  kAddress,
  kPort,
  kNodeId,
  kConnected,
  kLastSeen,
  kVersion,
  kLatency,
  kUptime,
  kIsValidator,
  kStake,
  kSubnetIds,
  kConnectionAge,
};

constexpr std::array<std::string_view, 13> kKeys = {
    "id",      "address",    "port",         "node_id", "connected",  "last_seen",
    "version", "latency_ms", "uptime",       "is_validator", "stake", "subnet_ids",
    "connection_age_seconds",
};

// The default stands for both boolean kinds. Null would land there too, but callers deal with null
// before they report a mismatch.
const char* kindName(json::Kind kind) {
  switch (kind) {
    case json::Kind::object: return "object";
    case json::Kind::array: return "array";
    case json::Kind::string: return "string";
    case json::Kind::number: return "number";
    default: return "bool";
  }
}

// Reads member values into a record. A syntax error stops reading (the reader's error is sticky);
// a value of the wrong kind is skipped, remembered, and reading goes on with the next member.
class PeerReader {
 public:
  explicit PeerReader(std::string_view text) : reader_(text) {}

  // With `whole` set, anything but whitespace after the value is an error. Empty text already
  // fails at the peek, which leaves the reader in its failed state.
  base::Result<Peer> read(bool whole) {
    Peer peer;
    json::Kind kind;
    if (reader_.peek(kind)) {
      if (kind == json::Kind::null) {
        reader_.readLiteral(kind);
      } else if (kind == json::Kind::object) {
        readObject(peer);
      } else {
        mismatch(fmt::format("cannot read a JSON {} into a peer record", kindName(kind)));
        // The value is still consumed, so that a syntax error inside it is found and the
        // whole-text check starts behind it.
        reader_.skipValue();
      }
    }
    if (whole) reader_.finishWhole();
    // A syntax error takes precedence over a wrong kind, even one met earlier in the text.
    if (reader_.failed()) return base::Error{reader_.error()};
    if (!typeError_.empty()) return base::Error{typeError_};
    return peer;
  }

 private:
  void readObject(Peer& peer) {
    reader_.beginObject();
    std::string_view name;
    while (reader_.nextMember(name)) {
      // Yields the index in kKeys, or a negative number for an unknown name.
      const int field = json::matchMember(name, kKeys);
      json::Kind kind;
      if (!reader_.peek(kind)) return;
      if (field < 0) {
        reader_.skipValue();
        continue;
      }
      // Null is handled here for every known field, so the typed readers below never see it. Only
      // the subnet list reacts, going back to no list.
      if (kind == json::Kind::null) {
        reader_.readLiteral(kind);
        if (field == kSubnetIds) peer.SubnetIDs.reset();
        continue;
      }
      readField(peer, Field(field), kind);
    }
  }

  void readField(Peer& peer, Field field, json::Kind kind) {
    switch (field) {
      case kId: return readText(peer.ID, field, kind);
      case kAddress: return readText(peer.Address, field, kind);
      case kNodeId: return readText(peer.NodeID, field, kind);
      case kVersion: return readText(peer.Version, field, kind);
      case kPort: return readInteger(peer.Port, field, kind);
      case kLatency: return readInteger(peer.Latency, field, kind);
      case kStake: return readInteger(peer.Stake, field, kind);
      case kConnectionAge: return readInteger(peer.ConnectionAge, field, kind);
      case kConnected: return readBoolean(peer.Connected, field, kind);
      case kIsValidator: return readBoolean(peer.IsValidator, field, kind);
      case kUptime: return readUptime(peer.Uptime, kind);
      case kLastSeen: return readLastSeen(peer.LastSeen, kind);
      case kSubnetIds: return readSubnets(peer.SubnetIDs, kind);
    }
  }

  // On a wrong kind or a syntax error `out` keeps its value, as in the other scalar readers.
  void readText(std::string& out, Field field, json::Kind kind) {
    if (kind != json::Kind::string) return wrongKind(field, kind);
    std::string_view text;
    if (reader_.readString(text)) out.assign(text);
  }

  void readInteger(int64_t& out, Field field, json::Kind kind) {
    if (kind != json::Kind::number) return wrongKind(field, kind);
    std::string_view text;
    if (!reader_.readNumber(text)) return;
    // The number is well-formed JSON but may still not be an integer: 80.0, 8e1 and
    // 9223372036854775808 are all refused. Its text is already consumed, so the mismatch is
    // recorded without skipping anything.
    auto value = json::parseInteger(text);
    if (!value.ok()) return mismatch(fieldError(field, value.error()));
    out = value.value();
  }

  void readBoolean(bool& out, Field field, json::Kind kind) {
    if (kind != json::Kind::trueValue && kind != json::Kind::falseValue) return wrongKind(field, kind);
    if (reader_.readLiteral(kind)) out = kind == json::Kind::trueValue;
  }

  void readUptime(double& out, json::Kind kind) {
    if (kind != json::Kind::number) return wrongKind(kUptime, kind);
    std::string_view text;
    if (!reader_.readNumber(text)) return;
    // 1e400 is refused here, which keeps infinities out of the record, while 1e-400 is accepted
    // and becomes 0.
    auto value = json::parseDouble(text);
    if (!value.ok()) return mismatch(fieldError(kUptime, value.error()));
    out = value.value();
  }

  void readLastSeen(base::Instant& out, json::Kind kind) {
    if (kind != json::Kind::string) return wrongKind(kLastSeen, kind);
    std::string_view raw;
    bool hasEscapes = false;
    if (!reader_.readRawString(raw, hasEscapes)) return;
    // The timestamp is parsed from the bytes as written: escape sequences are not decoded.
    auto value = json::parseRfc3339(raw);
    if (hasEscapes || !value.ok()) {
      // The escape test comes first because value.error() may be asked for only when parsing
      // failed; an escaped text could have parsed.
      return mismatch(fieldError(kLastSeen, hasEscapes ? "escaped timestamp" : value.error()));
    }
    out = value.value();
  }

  void readSubnets(std::optional<SubnetList>& out, json::Kind kind) {
    if (kind != json::Kind::array) return wrongKind(kSubnetIds, kind);
    if (!reader_.beginArray()) return;
    // Filled apart and moved in at the end, so that a repeated member replaces the earlier list:
    // ["a"] followed by ["b","c"] leaves b and c, not all three.
    SubnetList list;
    while (reader_.nextElement()) {
      json::Kind element;
      if (!reader_.peek(element)) return;
      if (element == json::Kind::string) {
        std::string_view text;
        if (reader_.readString(text)) list.push_back(text);
      } else if (element == json::Kind::null) {
        reader_.readLiteral(element);
        list.push_back({});
      } else {
        // Records the mismatch and steps over the element, so the remaining elements are still
        // checked for syntax.
        wrongKind(kSubnetIds, element);
      }
    }
    out = std::move(list);
  }

  // To be called before any of the value is read, because it skips the value itself; otherwise the
  // following member would be swallowed.
  void wrongKind(Field field, json::Kind kind) {
    mismatch(fmt::format("cannot read a JSON {} into peer field {}", kindName(kind), kKeys[field]));
    reader_.skipValue();
  }

  static std::string fieldError(Field field, std::string_view what) {
    return fmt::format("peer field {}: {}", kKeys[field], what);
  }

  // Keeps the first mismatch only, so the message names the earliest wrong value.
  void mismatch(std::string message) {
    if (typeError_.empty()) typeError_ = std::move(message);
  }

  json::Reader reader_;
  std::string typeError_;
};

// Copies a string literal without its terminating zero, hence N - 1, and returns the position
// behind it. The length is known at compile time; room in the buffer is the caller's duty.
template <std::size_t N>
char* literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// Room for the member names, punctuation and every non-text value of a record.
constexpr std::size_t kFixedMaxSize = 192 + 4 * json::kIntegerMaxSize + json::kDoubleMaxSize +
                                      json::kRfc3339MaxSize;

}  // namespace

// Appends behind whatever `out` already holds. The fixed texts come to at most 179 bytes (with
// false twice and a null list) of the 192 counted for them, so a new member needs that number
// raised.
void appendPeerJson(std::string& out, const Peer& peer) {
  // Reserve the largest possible text once, write through a pointer, then trim.
  std::size_t bound = kFixedMaxSize + json::quotedMaxSize(peer.ID.size()) +
                      json::quotedMaxSize(peer.Address.size()) +
                      json::quotedMaxSize(peer.NodeID.size()) +
                      json::quotedMaxSize(peer.Version.size());
  if (peer.SubnetIDs) {
    // The extra byte is the comma between elements; the brackets belong to the fixed part.
    for (const auto& subnet : *peer.SubnetIDs) bound += json::quotedMaxSize(subnet.size()) + 1;
  }
  const std::size_t old = out.size();
  // `p` points into the string's own buffer, so nothing may resize `out` again until the text is
  // complete.
  out.resize(old + bound);
  char* p = out.data() + old;
  p = literal(p, R"({"id":)");
  p = json::writeQuoted(p, peer.ID);
  p = literal(p, R"(,"address":)");
  p = json::writeQuoted(p, peer.Address);
  p = literal(p, R"(,"port":)");
  p = json::writeInteger(p, peer.Port);
  p = literal(p, R"(,"node_id":)");
  p = json::writeQuoted(p, peer.NodeID);
  // Both branches end with the timestamp's opening quote, and the version literal starts with its
  // closing one, because the timestamp writer adds none.
  p = peer.Connected ? literal(p, R"(,"connected":true,"last_seen":")")
                     : literal(p, R"(,"connected":false,"last_seen":")");
  p = json::writeRfc3339(p, peer.LastSeen);
  p = literal(p, R"(","version":)");
  p = json::writeQuoted(p, peer.Version);
  p = literal(p, R"(,"latency_ms":)");
  p = json::writeInteger(p, peer.Latency);
  p = literal(p, R"(,"uptime":)");
  p = json::writeDouble(p, peer.Uptime);
  p = peer.IsValidator ? literal(p, R"(,"is_validator":true,"stake":)")
                       : literal(p, R"(,"is_validator":false,"stake":)");
  p = json::writeInteger(p, peer.Stake);
  p = literal(p, R"(,"subnet_ids":)");
  if (!peer.SubnetIDs) {
    p = literal(p, "null");
  } else {
    *p++ = '[';
    bool first = true;
    for (const auto& subnet : *peer.SubnetIDs) {
      if (!first) *p++ = ',';
      first = false;
      p = json::writeQuoted(p, subnet);
    }
    *p++ = ']';
  }
  p = literal(p, R"(,"connection_age_seconds":)");
  p = json::writeInteger(p, peer.ConnectionAge);
  *p++ = '}';
  // Drops the unused part of the bound; without it the text would end in zero bytes.
  out.resize(std::size_t(p - out.data()));
}

std::string peerToJson(const Peer& peer) {
  std::string out;
  out.reserve(256);
  appendPeerJson(out, peer);
  return out;
}

// Records are written directly into the shared string, each growing and trimming it in turn, so no
// temporary text is made per record.
void appendPeerListJson(std::string& out, const std::vector<Peer>& peers) {
  out.push_back('[');
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (i != 0) out.push_back(',');
    appendPeerJson(out, peers[i]);
  }
  out.push_back(']');
}

base::Result<Peer> readPeerStream(std::string_view body) { return PeerReader(body).read(false); }

base::Result<Peer> readPeerWhole(std::string_view text) { return PeerReader(text).read(true); }

}  // namespace velquor
