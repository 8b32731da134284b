/*
 * Stores a peer's fields and rebuilds its encodings from them, keeping the table's running totals
 * and version in step.
 */
#include "registry/peer_table.h"

#include "registry/peer_json.h"

namespace velquor {
const TableRecord& PeerTable::put(const Peer& peer) {
  auto [position, added] = records_.try_emplace(peer.ID);
  TableRecord& record = position->second;
  // The old flags must leave the counts before the assignment overwrites them.
  if (!added) uncount(record);
  // Assigns the Peer part only, as encode still needs the old JSON's size.
  static_cast<Peer&>(record) = peer;
  count(record);
  encode(record);
  ++version_;
  return record;
}

TableRecord& PeerTable::mutableAt(const_iterator position) {
  // The table owns its records; only readers outside it get const access.
  return const_cast<TableRecord&>(position->second);
}

void PeerTable::encode(TableRecord& record) {
  Encoding json = std::make_shared<const std::string>(peerToJson(record));
  // Null for a new record; otherwise 300 bytes replaced by 320 raise the total by 20.
  if (record.json) jsonBytes_ -= record.json->size();
  jsonBytes_ += json->size();
  record.json = std::move(json);
  if (announcement_) record.announcement = std::make_shared<const std::string>(announcement_(record));
}

}  // namespace velquor
