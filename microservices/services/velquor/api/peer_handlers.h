#pragma once
// The peer endpoints: each request becomes one registry operation and its outcome one answer.
//   POST /peers            AddPeer: 201 and the record as the table holds it; 400 "Invalid JSON"
//   GET /peers             ListPeersJson (?connected=true, ?validators=true, ?subnet=id)
//   GET /peers/best        GetBestPeersJson (?count=N, 10 when absent or not a number; ?subnet=id)
//   GET /peers/{id}        GetPeerJson
//   DELETE /peers/{id}     RemovePeer: 200 {"status":"removed"}
// A refusal answers with its message and the status its kind calls for (api/responses.h).
// Nothing waits on Redis on the event loop: POST and DELETE defer their answer until their store
// write had its first attempt (the store's writer finishes it), and a lookup that the cache does
// not answer is made by `handOff`'s threads (api/off_loop.h).

#include "api/off_loop.h"
#include "http/handler.h"
#include "registry/peer_registry.h"

namespace velquor {

http::Handler addPeerHandler(PeerRegistry& registry);
http::Handler listPeersHandler(PeerRegistry& registry);
http::Handler getBestPeersHandler(PeerRegistry& registry);
http::Handler getPeerHandler(PeerRegistry& registry, HandOff handOff);
http::Handler removePeerHandler(PeerRegistry& registry);

}  // namespace velquor
