#pragma once
// Workspace: what a connection needs while it reads a request and writes its answer: the read
// buffer, the request, the response and the answer's header block. A connection holds one only
// while it is inside a request or has bytes of the next one; an idle connection gives it back, so
// idle connections hold no buffer. WorkspacePool keeps a few spare ones per event loop, so their
// capacity is reused from request to request; one that grew large (a big body) is dropped rather
// than kept. While few of a loop's connections hold one, a connection that goes idle may keep its
// workspace (mayKeepIdle), so that the loop can read the next request straight into it: the bound
// on those keeps what idle connections hold small however many there are. A pool is used by its
// loop's thread only.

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
  // Whether a connection going idle may keep `workspace`, taken from this pool: while at most 32
  // workspaces of the loop are taken, and only one that did not grow large. A kept one is emptied
  // as a spare one is (so it holds no answer's body).
  bool mayKeepIdle(Workspace& workspace);

 private:
  std::vector<std::unique_ptr<Workspace>> spare_;
  size_t taken_ = 0;  // workspaces taken and not given back
};

}  // namespace http
