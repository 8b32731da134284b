/*
 * Splits path templates into literal and variable pieces, then dispatches each request by matching
 * its decoded path against those pieces in the order the routes were added. A path that cleaning
 * would change is redirected before the routes are looked at. Otherwise the first route that fits
 * both path and method ends the search, and with none the answer depends on whether some route
 * fitted the path alone.
 */
#include "http/router.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "http/path_clean.h"
#include "http/percent.h"

namespace http {

void Router::add(std::string pathTemplate, std::string method, Handler handler) {
  Route route;
  route.method = std::move(method);
  route.handler = std::move(handler);
  std::string_view rest = pathTemplate;
  // "/peers/{id}" becomes the literal "/peers/" and the variable "id"; a "{" with no "}" after it
  // makes the whole remainder literal.
  while (!rest.empty()) {
    size_t open = rest.find('{');
    size_t close = open == std::string_view::npos ? open : rest.find('}', open);
    if (close == std::string_view::npos) {
      route.pieces.push_back({false, std::string(rest)});
      break;
    }
    if (open > 0) route.pieces.push_back({false, std::string(rest.substr(0, open))});
    route.pieces.push_back({true, std::string(rest.substr(open + 1, close - open - 1))});
    rest.remove_prefix(close + 1);
  }
  routes_.push_back(std::move(route));
}

bool Router::match(const std::vector<Piece>& pieces, size_t pieceIndex, std::string_view path,
                   std::map<std::string, std::string>* vars) {
  if (pieceIndex == pieces.size()) return path.empty();
  const Piece& piece = pieces[pieceIndex];
  if (!piece.variable) {
    if (!path.starts_with(piece.text)) return false;
    return match(pieces, pieceIndex + 1, path.substr(piece.text.size()), vars);
  }
  // A variable takes the longest run without "/" that lets the rest match.
  size_t longest = std::min(path.find('/'), path.size());
  // For "{name}.json" against ".json.json", the variable tries 10 bytes first and backs off to 5,
  // which leaves ".json" for the literal. An empty run never enters the loop. Variables are stored
  // only once everything after them has matched, so failed attempts leave `vars` untouched.
  for (size_t length = longest; length >= 1; --length) {
    if (match(pieces, pieceIndex + 1, path.substr(length), vars)) {
      if (vars) (*vars)[piece.text] = std::string(path.substr(0, length));
      return true;
    }
  }
  return false;
}

void Router::operator()(Request& request, Response& response) const {
  auto decodedPath = base::text::percentDecode(request.path, base::text::Plus::literal);
  const std::string decoded = decodedPath ? std::move(decodedPath).value() : request.path;

  std::string cleaned = cleanPath(decoded);
  if (cleaned != decoded) {
    std::string location;
    location.reserve(cleaned.size() + request.query.size() + 8);
    // The cleaned path is decoded text, so it has to be escaped again for the header; the query
    // was never decoded and is appended as it came.
    appendEscapedPath(cleaned, location);
    if (request.hasQuery) {
      location.push_back('?');
      location.append(request.query);
    }
    response = Response{};
    response.status = 301;
    response.headers.emplace_back("Location", std::move(location));
    return;
  }

  bool otherMethodMatched = false;
  for (const Route& route : routes_) {
    // This first pass only tests the path. The variables are captured by a second match, once the
    // method is known to fit too.
    if (!match(route.pieces, 0, decoded, nullptr)) continue;
    if (!route.method.empty() && route.method != request.method) {
      otherMethodMatched = true;
      continue;
    }
    if (route.handler) {
      request.pathVars.clear();
      match(route.pieces, 0, decoded, &request.pathVars);
      route.handler(request, response);
    }
    return;
  }
  if (otherMethodMatched) {
    response = Response{};
    response.status = 405;
    return;
  }
  writeError(response, 404, "404 page not found");
}

}  // namespace http
