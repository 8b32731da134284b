// Load comparison of the HTTP server: our http::Server with the router, a bare Beast
// thread-per-connection server and nginx (one worker), each answering GET /health with the same
// 21-byte body over loopback, driven by wrk. Prints requests per second and the ratios.
//   http_bare [SECONDS=5] [CONNECTIONS=64]
// Every run is bounded by wrk's duration; all servers stop when the program ends.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/thread.h"
#include "http/router.h"
#include "http/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr std::string_view kBody = "{\"status\":\"healthy\"}\n";  // 21 bytes

// The Beast example's shape: read a request, build a response, write it, loop while keep-alive.
void bareSession(tcp::socket socket) {
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    beast::http::request<beast::http::string_body> request;
    beast::http::read(socket, buffer, request, ec);
    if (ec) break;
    beast::http::response<beast::http::string_body> response{beast::http::status::ok,
                                                              request.version()};
    response.set(beast::http::field::content_type, "application/json");
    response.body() = kBody;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    beast::http::write(socket, response, ec);
    if (ec || !response.keep_alive()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

uint16_t startBareServer(asio::io_context& io, tcp::acceptor& acceptor) {
  acceptor.open(tcp::v4());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen();
  base::startThreadWithoutSignals([&io, &acceptor] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec) return;
      std::thread(bareSession, std::move(socket)).detach();
    }
  }).detach();
  return acceptor.local_endpoint().port();
}

uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// nginx with one worker in a temporary prefix; returns its pid, or nothing when it cannot start.
std::optional<pid_t> startNginx(const std::filesystem::path& dir, uint16_t port) {
  std::filesystem::create_directories(dir / "logs");
  std::ofstream(dir / "nginx.conf") << fmt::format(
      "worker_processes 1;\ndaemon off;\npid {0}/nginx.pid;\nerror_log {0}/logs/error.log;\n"
      "events {{ worker_connections 1024; }}\n"
      "http {{ access_log off; keepalive_requests 100000000; server {{ listen 127.0.0.1:{1};\n"
      "  location / {{ default_type application/json; return 200 '{{\"status\":\"healthy\"}}\n'; }} }} }}\n",
      dir.string(), port);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, WNOHANG) != 0) return std::nullopt;
  return pid;
}

// Runs wrk and returns its requests per second (0 when it fails).
double runWrk(uint16_t port, int seconds, int connections) {
  std::string command = fmt::format("wrk -t2 -c{} -d{}s http://127.0.0.1:{}/health 2>&1", connections,
                                    seconds, port);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  double rate = 0;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    double value;
    if (std::sscanf(line, "Requests/sec: %lf", &value) == 1) rate = value;
  }
  pclose(pipe);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  int connections = argc > 2 ? std::atoi(argv[2]) : 64;
  if (seconds <= 0 || seconds > 60) seconds = 5;
  if (connections <= 0 || connections > 512) connections = 64;
  signal(SIGPIPE, SIG_IGN);

  http::Router router;
  router.add("/health", "GET", [](const http::Request&, http::Response& response) {
    response.setHeader("Content-Type", "application/json");
    response.body = kBody;
  });
  http::Server server([&router](http::Request& request, http::Response& response) {
    router(request, response);
  });
  if (!server.listen(":0").ok()) return 1;
  base::startThreadWithoutSignals([&server] { (void)server.serve(); }).detach();

  asio::io_context io;
  tcp::acceptor bareAcceptor(io);
  uint16_t barePort = startBareServer(io, bareAcceptor);

  auto dir = std::filesystem::temp_directory_path() / fmt::format("http_bare_{}", getpid());
  uint16_t nginxPort = freePort();
  std::optional<pid_t> nginx = startNginx(dir, nginxPort);

  double ours = runWrk(server.port(), seconds, connections);
  double bare = runWrk(barePort, seconds, connections);
  double anchor = nginx ? runWrk(nginxPort, seconds, connections) : 0;

  fmt::print("wrk -t2 -c{} -d{}s GET /health, 21-byte body\n", connections, seconds);
  fmt::print("  http::Server + Router : {:10.0f} req/s\n", ours);
  fmt::print("  bare Beast per thread : {:10.0f} req/s\n", bare);
  if (nginx) fmt::print("  nginx, one worker     : {:10.0f} req/s\n", anchor);
  if (bare > 0) fmt::print("  ours / bare  = {:.2f}\n", ours / bare);
  if (anchor > 0) fmt::print("  ours / nginx = {:.2f}   bare / nginx = {:.2f}\n", ours / anchor, bare / anchor);

  if (nginx) {
    kill(*nginx, SIGTERM);
    waitpid(*nginx, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  (void)server.shutdown(std::chrono::milliseconds(1000));
  std::fflush(stdout);
  std::_Exit(0);  // connection threads of the bare server are not tracked
}
