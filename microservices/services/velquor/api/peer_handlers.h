#pragma once
// The peer endpoints: each request becomes one registry operation and its outcome one answer.
//   POST /peers            AddPeer: 201 and the record as the table holds it; 400 "Invalid JSON"
//   GET /peers             ListPeersJson (?connected=true, ?validators=true, ?subnet=id)
//   GET /peers/best        GetBestPeersJson (?count=N, 10 when absent or not a number; ?subnet=id)
//   GET /peers/{id}        GetPeerJson
//   DELETE /peers/{id}     RemovePeer: 200 {"status":"removed"}
// A refusal answers with its message and the status its kind calls for (api/responses.h).

#include "http/handler.h"
#include "registry/peer_registry.h"

namespace velquor {

http::Handler addPeerHandler(PeerRegistry& registry);
http::Handler listPeersHandler(PeerRegistry& registry);
http::Handler getBestPeersHandler(PeerRegistry& registry);
http::Handler getPeerHandler(PeerRegistry& registry);
http::Handler removePeerHandler(PeerRegistry& registry);

}  // namespace velquor
