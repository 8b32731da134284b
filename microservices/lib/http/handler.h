#pragma once
// Handler: the one operation through which the server and the router hand a request over. A
// handler fills the response and returns; an exception ends only the request's connection.

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace http {

using Handler = std::function<void(const Request&, Response&)>;

}  // namespace http
