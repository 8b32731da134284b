#include "jobs/announcements.h"

#include "json/sorted_object.h"
#include "json/writer.h"

namespace velquor {

std::string announcementEntry(const Peer& peer) {
  // Written member by member in byte order of the names rather than through json::SortedObject,
  // which builds a table of copies first: the table encodes an entry on every change, while it
  // holds the table lock.
  std::string text;
  json::Writer writer(text);
  writer.beginObject();
  writer.key("address");
  writer.string(peer.Address);
  writer.key("id");
  writer.string(peer.ID);
  writer.key("node_id");
  writer.string(peer.NodeID);
  writer.key("port");
  writer.integer(peer.Port);
  writer.endObject();
  return text;
}

std::string discoveryMessage(const std::vector<Encoding>& entries, std::string_view source,
                             const base::Instant& at) {
  json::SortedObject message;
  message.string("source", source)
      .instant("timestamp", at)
      .nested("peers", [&entries](json::Writer& writer) {
        writer.beginArray();
        for (size_t i = 0; i < entries.size(); ++i) {
          if (i != 0) writer.out().push_back(',');
          writer.out().append(*entries[i]);  // already encoded by the table
        }
        writer.endArray();
      });
  std::string text;
  message.appendTo(text);
  return text;
}

void announceOnce(const PeerRegistry& registry, std::string_view source, const base::Clock& clock,
                  const PublishAnnouncement& publish) {
  const std::vector<Encoding> entries = registry.announcementEntries();
  if (entries.empty()) return;
  publish(discoveryMessage(entries, source, clock.now()));
}

}  // namespace velquor
