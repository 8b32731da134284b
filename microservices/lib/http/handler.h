#pragma once
// Handler: the one operation through which the server and the router hand a request over. The
// request belongs to the dispatch in progress: a router on the way annotates it (its path
// variables) before the handler that serves it reads it. A handler fills the response and returns;
// an exception ends only the request's connection.

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace http {

using Handler = std::function<void(Request&, Response&)>;

}  // namespace http
