#pragma once
// How every handler answers: JSON bodies are built whole in memory and sent followed by one line
// feed; failures go out as plain-text error responses (http::writeError), a registry's refusal
// with the status its kind calls for.

#include <string>

#include "http/server.h"
#include "registry/peer_table.h"
#include "registry/registry_error.h"

namespace velquor {

inline constexpr const char* kJsonContentType = "application/json";

// Sends `json` plus a line feed with the given status and, when `contentType` is given, that type;
// a body sent without one is typed as plain text by the server.
void writeJson(http::Response& response, int status, std::string json,
               const char* contentType = nullptr);

// Sends a body kept for many requests, which already ends with its line feed.
void writeSharedJson(http::Response& response, int status, Encoding body, const char* contentType);

// Answers a refused registry operation: its message, with 409 for the peer limit and 404 for a
// peer that is not there.
void writeRegistryError(http::Response& response, const RegistryError& error);

}  // namespace velquor
