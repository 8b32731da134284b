#pragma once
// Test support: the service's route table served in-process by a real http::Server on a loopback
// port, over a ServiceFixture (real redis-server, hand-driven clock). Its metrics are registered in
// the fixture's own registry, which starts like the process-wide one (process and runtime
// collectors), so /metrics answers as the binary's does; each ServedService is independent of
// every other in the process. The background loops are not started: tests run their passes.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "tests/service_fixture.h"

namespace velquor::testing {

struct ServedService : ServiceFixture {
  // `loops`: the server's event loops (0: its default, one per logical processor).
  explicit ServedService(int64_t maxPeers = 100, std::string nodeId = "velquor-1",
                         size_t loops = 0);
  // Shuts the server down gracefully (a failure fails the test) and joins its thread.
  ~ServedService();

  uint16_t port() const { return server->port(); }

  std::unique_ptr<http::Server> server;
  std::thread serving;
};

}  // namespace velquor::testing
