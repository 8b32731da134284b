#pragma once
// PeerTable: the known peers by id. Each record keeps, beside its fields, its encodings: the
// record's JSON (as answers and the stored copy write it) and, when the table is given its format,
// its entry in the discovery announcement. Every change goes through the table, which renews both at once, so readers take
// finished bytes under the table lock (a reference count, no copy of the record, no encoding)
// and join them after releasing it. Encodings are immutable once made: a reader may keep one
// after the record changed or went. Not synchronised: PeerRegistry guards the table with its lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "registry/encoding.h"
#include "registry/peer.h"

namespace velquor {

// A record of the table: the peer and its current encodings.
struct TableRecord : Peer {
  Encoding json;          // the record as JSON, no line feed
  Encoding announcement;  // its entry in the discovery announcement (null: no format given)
};

// How a record is encoded for a reader other than the API and the store.
using RecordFormat = std::function<std::string(const Peer& peer)>;

class PeerTable {
  using Map = std::unordered_map<std::string, TableRecord>;

 public:
  using const_iterator = Map::const_iterator;

  explicit PeerTable(RecordFormat announcement = {}) : announcement_(std::move(announcement)) {}

  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  size_t count(const std::string& id) const { return records_.count(id); }
  const_iterator find(const std::string& id) const { return records_.find(id); }
  // Grows with every change; answers built from the table stay good while it stays the same.
  uint64_t version() const { return version_; }
  // The bytes of every record's JSON.
  uint64_t jsonBytes() const { return jsonBytes_; }
  // The records that are connected, and those of validators, kept up to date by every change.
  size_t connectedCount() const { return connected_; }
  size_t validatorCount() const { return validators_; }
  // The record of `id`; throws std::out_of_range when there is none.
  const TableRecord& at(const std::string& id) const { return records_.at(id); }

  // Inserts `peer` under its id, or replaces the record already there.
  const TableRecord& put(const Peer& peer);

  // Lets `change` edit the record at `position` (never its ID), then renews its encodings.
  template <class Change>
  const TableRecord& update(const_iterator position, Change&& change) {
    TableRecord& record = mutableAt(position);
    uncount(record);
    change(static_cast<Peer&>(record));
    count(record);
    encode(record);
    ++version_;
    return record;
  }

  const_iterator erase(const_iterator position) {
    ++version_;
    jsonBytes_ -= position->second.json->size();
    uncount(position->second);
    return records_.erase(position);
  }

 private:
  TableRecord& mutableAt(const_iterator position);
  // Renews the record's encodings (and the count of JSON bytes).
  void encode(TableRecord& record);
  // Adds the record to the connected and validator counts, or takes it out of them.
  void count(const Peer& record) {
    connected_ += record.Connected ? 1 : 0;
    validators_ += record.IsValidator ? 1 : 0;
  }
  void uncount(const Peer& record) {
    connected_ -= record.Connected ? 1 : 0;
    validators_ -= record.IsValidator ? 1 : 0;
  }

  RecordFormat announcement_;
  Map records_;
  uint64_t version_ = 0;
  uint64_t jsonBytes_ = 0;
  size_t connected_ = 0;
  size_t validators_ = 0;
};

}  // namespace velquor
