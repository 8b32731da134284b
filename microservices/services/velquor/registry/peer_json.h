#pragma once
// The JSON form of a Peer, the same everywhere a record is written (HTTP bodies, the stored copy):
// a compact object with its 13 members in field order, every member always present. Reading takes
// the first JSON value of a text (stream mode, for request bodies: what follows is ignored) or the
// only one (whole-text mode, for stored copies). Member names match their keys byte for byte or
// else under simple case folding; unknown members are skipped; a later duplicate wins; null leaves
// a field unchanged (but gives no subnet list); a value of the wrong kind fails the read. The top
// level must be an object or null (the empty record). Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registry/peer.h"

namespace velquor {

// The record as compact JSON, with no line feed after it.
std::string peerToJson(const Peer& peer);
void appendPeerJson(std::string& out, const Peer& peer);
// A JSON array of records in the given order; "[]" when empty.
void appendPeerListJson(std::string& out, const std::vector<Peer>& peers);

// Reads the first JSON value of body; anything after it is neither parsed nor checked.
base::Result<Peer> readPeerStream(std::string_view body);
// Reads text that must hold exactly one JSON value, optionally surrounded by whitespace.
base::Result<Peer> readPeerWhole(std::string_view text);

}  // namespace velquor
