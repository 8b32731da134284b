#pragma once
// Workspace: what a connection needs while it reads a request and writes its answer: the read
// buffer, the request, the response and the answer's header block. A connection holds one only
// while it is inside a request or has bytes of the next one; an idle connection gives it back, so
// idle connections hold no buffer. WorkspacePool keeps a few spare ones per event loop, so their
// capacity is reused from request to request; one that grew large (a big body) is dropped rather
// than kept. A pool is used by its loop's thread only.

#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace http {

struct Workspace {
  boost::beast::flat_buffer buffer;
  Request request;
  Response response;
  std::string head;
};

class WorkspacePool {
 public:
  std::unique_ptr<Workspace> take();
  void give(std::unique_ptr<Workspace> workspace);

 private:
  std::vector<std::unique_ptr<Workspace>> spare_;
};

}  // namespace http
