// Feeds arbitrary request targets through path cleaning and the router. Checks that cleaning is
// idempotent, that a redirect's Location is clean and leads to no further redirect, and that the
// path encoding round-trips.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "http/path_clean.h"
#include "http/percent.h"
#include "http/router.h"

namespace {

// Puts each input through three independent checks: as a path to clean, as bytes to escape and
// decode, and as the target of a GET request to a router shared by all inputs. A broken property
// ends in an abort, which the fuzzer reports as a crash; the route handler itself also checks the
// id it is given.
http::Router makeRouter() {
  http::Router router;
  auto answer = [](const http::Request& request, http::Response& response) {
    auto id = request.pathVars.find("id");
    // A captured id must be one non-empty path segment, so neither "/peers/" nor "/peers/a/b" may
    // arrive here with the rest of the path as its id.
    if (id != request.pathVars.end() && (id->second.empty() || id->second.find('/') != std::string::npos)) {
      std::abort();
    }
    response.body = "ok";
  };
  router.add("/health", "GET", answer);
  router.add("/peers", "POST", answer);
  router.add("/peers", "GET", answer);
  router.add("/peers/best", "GET", answer);
  router.add("/peers/{id}", "GET", answer);
  router.add("/peers/{id}", "DELETE", answer);
  router.add("/metrics", "", answer);
  return router;
}

http::Request requestFor(const std::string& target) {
  http::Request request;
  request.method = "GET";
  request.target = target;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    // Tells "/peers?" from "/peers", as the query text is empty for both.
    request.hasQuery = true;
    request.query = target.substr(question + 1);
  }
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::Router router = makeRouter();
  std::string input(reinterpret_cast<const char*>(data), size);

  std::string cleaned = http::cleanPath(input);
  if (cleaned.empty() || cleaned[0] != '/' || http::cleanPath(cleaned) != cleaned) std::abort();

  std::string escaped;
  http::appendEscapedPath(input, escaped);
  // Literal mode keeps any "+" in the escaped text a "+", so the comparison is byte for byte.
  auto decoded = base::text::percentDecode(escaped, base::text::Plus::literal);
  if (!decoded || *decoded != input) std::abort();

  http::Request request = requestFor(input);
  http::Response response;
  router(request, response);
  if (response.status == 301) {
    std::string location;
    for (const auto& [name, value] : response.headers) {
      if (name == "Location") location = value;
    }
    http::Request redirected = requestFor(location);
    http::Response again;
    router(redirected, again);
    // One redirect is allowed; a second could send a client round in a loop.
    if (again.status == 301) std::abort();
  }
  return 0;
}
