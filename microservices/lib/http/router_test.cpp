/*
 * Checks the router by calling it directly on hand-built requests, with no server or socket
 * involved. One table drives a router that has a realistic set of routes and compares status, body
 * and headers. A second, smaller table covers variables that share a segment with literal text or
 * occur more than once. The handlers echo what they were given, so the body shows which route ran
 * and what it captured.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// A router with the service's route table; each handler answers with its name and the id it saw.
Router serviceLikeRouter() {
  Router router;
  // `name` is captured by value because the returned handler is stored in the router and outlives
  // this call. The handlers leave the status alone, so the 200 in the table is the one a fresh
  // Response starts with.
  auto named = [](std::string name) {
    return [name](const Request& request, Response& response) {
      auto id = request.pathVars.find("id");
      response.body = name + (id == request.pathVars.end() ? "" : " id=" + id->second);
    };
  };
  router.add("/health", "GET", named("health"));
  router.add("/ready", "GET", named("ready"));
  router.add("/status", "GET", named("status"));
  // Two routes share this path. GET "/peers" passes over the POST entry, which marks it as a path
  // matched with another method, and must still reach the next entry instead of ending in 405.
  router.add("/peers", "POST", named("addPeer"));
  router.add("/peers", "GET", named("listPeers"));
  router.add("/peers/best", "GET", named("bestPeers"));
  router.add("/peers/{id}", "GET", named("getPeer"));
  router.add("/peers/{id}", "DELETE", named("removePeer"));
  router.add("/metrics", "", named("metrics"));
  return router;
}

// Splits the target at the first "?" and leaves the path escaped, since decoding is the router's
// job. "/a/./b?" gives the path "/a/./b" with `hasQuery` set and an empty query, which is how the
// table can tell a bare "?" from no query. Without a "?", `question` is npos and the whole target
// is the path.
Request makeRequest(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  request.target = target;
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    request.hasQuery = true;
    request.query = target.substr(question + 1);
  }
  return request;
}

TEST(Router, DispatchTable) {
  // A null `location` means that the response must carry no Location header.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;      // handler name (and id), or the router's own body
    const char* location;  // for 301
  };
  const Case cases[] = {
      {"GET", "/health", 200, "health", nullptr},
      {"GET", "/peers?connected=true", 200, "listPeers", nullptr},
      {"POST", "/peers", 200, "addPeer", nullptr},
      // Route order: "best" is a literal ahead of the variable for GET, not for DELETE.
      {"GET", "/peers/best", 200, "bestPeers", nullptr},
      {"DELETE", "/peers/best", 200, "removePeer id=best", nullptr},
      {"GET", "/peers/abc", 200, "getPeer id=abc", nullptr},
      {"DELETE", "/peers/x", 200, "removePeer id=x", nullptr},
      // Matching happens on the decoded path.
      {"GET", "/peers/a%20b", 200, "getPeer id=a b", nullptr},
      {"GET", "/peers/%E2%9C%93%0A", 200, "getPeer id=\xE2\x9C\x93\n", nullptr},
      {"GET", "/p%65ers", 200, "listPeers", nullptr},
      {"GET", "/peers/a%2Fb", 404, "404 page not found\n", nullptr},
      // Methods compare byte for byte; any method reaches "/metrics".
      {"POST", "/peers/best", 405, "", nullptr},
      {"PUT", "/peers", 405, "", nullptr},
      {"PATCH", "/peers/x", 405, "", nullptr},
      {"POST", "/health", 405, "", nullptr},
      {"HEAD", "/health", 405, "", nullptr},
      {"HEAD", "/peers", 405, "", nullptr},
      {"get", "/health", 405, "", nullptr},
      {"POST", "/metrics", 200, "metrics", nullptr},
      {"DELETE", "/metrics", 200, "metrics", nullptr},
      // Unknown paths, case-sensitive literals, no trailing-slash tolerance.
      {"GET", "/Health", 404, "404 page not found\n", nullptr},
      {"GET", "/", 404, "404 page not found\n", nullptr},
      {"GET", "/health/", 404, "404 page not found\n", nullptr},
      {"GET", "/peers/", 404, "404 page not found\n", nullptr},
      {"GET", "/metrics/", 404, "404 page not found\n", nullptr},
      {"GET", "/peers/x/y", 404, "404 page not found\n", nullptr},
      // Unclean paths redirect before any matching, for every method.
      {"GET", "//peers?connected=true", 301, "", "/peers?connected=true"},
      {"GET", "/peers/../status", 301, "", "/status"},
      {"DELETE", "//peers/x", 301, "", "/peers/x"},
      {"GET", "/peers/.", 301, "", "/peers"},
      {"GET", "/peers/..", 301, "", "/"},
      {"GET", "//nowhere/", 301, "", "/nowhere/"},
      {"GET", "/a/./b?", 301, "", "/a/b?"},                       // empty query kept
      {"GET", "//x?a=%zz&b=c+d", 301, "", "/x?a=%zz&b=c+d"},       // query byte for byte
      {"GET", "//peers/a%20b%3F%25", 301, "", "/peers/a%20b%3F%25"},  // re-encoded as a path
      {"GET", "/peers/a%2F%2Fb", 301, "", "/peers/a/b"},
      {"GET", "", 301, "", "/"},
  };
  Router router = serviceLikeRouter();
  for (const Case& c : cases) {
    // Names the failing row, as all rows run in the same loop and the expectations do not stop it.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request request = makeRequest(c.method, c.target);
    Response response;
    router(request, response);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    auto header = [&](std::string_view name) -> std::string {
      for (const auto& [n, v] : response.headers) {
        if (n == name) return v;
      }
      return "<none>";
    };
    EXPECT_EQ(header("Location"), c.location ? c.location : "<none>");
    if (c.status == 404) {
      EXPECT_EQ(header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    }
    // Both answers start from a fresh Response and bypass writeError, so they carry no content
    // type, and the 405 does not list the accepted methods.
    if (c.status == 301 || c.status == 405) {
      EXPECT_EQ(header("Content-Type"), "<none>");
      EXPECT_EQ(header("Allow"), "<none>");
    }
  }
}

// Exercises the back-off inside a segment: for "/files/a.b.json" the variable first takes
// "a.b.json", then gives bytes back until ".json" is left for the literal, ending with "a.b".
TEST(Router, VariableBetweenLiteralsAndSeveralVariables) {
  Router router;
  router.add("/files/{name}.json", "GET", [](const Request& request, Response& response) {
    response.body = "json:" + request.pathVars.at("name");
  });
  // The second template starts with a variable, so it is also tried for "/files/..." paths that
  // the first one rejects; "/files/.json" fails here because "/x/" does not follow "files".
  router.add("/{a}/x/{b}", "", [](const Request& request, Response& response) {
    response.body = request.pathVars.at("a") + "|" + request.pathVars.at("b");
  });
  struct Case {
    const char* path;
    const char* body;
  };
  const Case cases[] = {
      {"/files/a.b.json", "json:a.b"},
      {"/files/.json.json", "json:.json"},
      {"/files/.json", "404 page not found\n"},  // the variable needs one character at least
      {"/q/x/r", "q|r"},
      {"/q/x/", "404 page not found\n"},
  };
  // Only the body is compared: it tells the two handlers apart and also identifies the 404.
  for (const Case& c : cases) {
    Request request = makeRequest("GET", c.path);
    Response response;
    router(request, response);
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

}  // namespace
}  // namespace http
