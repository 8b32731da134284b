#include "api/responses.h"

namespace velquor {

void writeJson(http::Response& response, int status, std::string json, const char* contentType) {
  if (contentType != nullptr) response.setHeader("Content-Type", contentType);
  response.status = status;
  json.push_back('\n');
  response.body = std::move(json);
}

void writeSharedJson(http::Response& response, int status, Encoding body, const char* contentType) {
  if (contentType != nullptr) response.setHeader("Content-Type", contentType);
  response.status = status;
  response.sharedBody = std::move(body);
}

}  // namespace velquor
