#pragma once
// Router: dispatches a request to the first of an ordered list of routes whose path template and
// method accept it. The router works on the percent-decoded path, never on the escaped form:
//  - a path that is not in clean form gets 301 to the cleaned path (query kept byte for byte),
//    for every method and before any matching;
//  - templates match the whole path; literal bytes compare exactly, "{name}" takes one or more
//    bytes other than "/";
//  - methods compare byte for byte (an empty method accepts any);
//  - a path that matched only with other methods gets 405 with an empty body, no path at all
//    matched gets 404 "404 page not found".
// A path with a malformed escape is treated literally (the server refuses such requests first).
// Build the routes before serving; dispatch is then read-only and thread-safe.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "http/handler.h"

namespace http {

class Router {
 public:
  // Appends a route. `pathTemplate` is literal text with "{name}" variables.
  void add(std::string pathTemplate, std::string method, Handler handler);

  // Dispatches one request; `request.pathVars` is filled for the handler that serves it.
  void operator()(Request& request, Response& response) const;

 private:
  struct Piece {
    bool variable;
    std::string text;  // literal bytes, or the variable's name
  };
  struct Route {
    std::vector<Piece> pieces;
    std::string method;
    Handler handler;
  };

  static bool match(const std::vector<Piece>& pieces, size_t pieceIndex, std::string_view path,
                    std::map<std::string, std::string>* vars);

  std::vector<Route> routes_;
};

}  // namespace http
