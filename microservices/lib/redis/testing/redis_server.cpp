#include "redis/testing/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace redis::testing {
namespace {

// The inodes of the sockets listening on TCP port `port`, from the system's socket tables.
std::vector<std::string> listenerInodes(int port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode)) {
        continue;
      }
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
        inodes.push_back(inode);
      }
    }
  }
  return inodes;
}

// Whether process `pid` itself listens on `port`. A connection test alone could reach another
// process that took the port meanwhile, while the server started here fails to bind it.
bool listensOn(pid_t pid, int port) {
  const std::vector<std::string> inodes = listenerInodes(port);
  if (inodes.empty()) return false;
  std::error_code error;
  std::filesystem::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && descriptors != std::filesystem::directory_iterator(); descriptors.increment(error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(descriptors->path(), unreadable).string();
    for (const std::string& inode : inodes) {
      if (target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

bool logHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return log.find(text) != std::string::npos;
}

}  // namespace

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

RedisServer::RedisServer(ServerConfig config) : config_(std::move(config)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "redis-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  port_ = config_.port > 0 ? config_.port : freePort();
  // A port chosen here may be taken by another process (a test running beside) before the server
  // binds it: then the server starts on another.
  for (int attempt = 1;; ++attempt) {
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      if (config_.port > 0 || attempt >= 5 || !logHolds(dir_ + "/redis.log", "Address already in use")) {
        throw;
      }
      std::error_code ignored;
      std::filesystem::remove(dir_ + "/redis.log", ignored);
      port_ = freePort();
    }
  }
}

RedisServer::~RedisServer() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string RedisServer::url() const {
  return (config_.tls ? "rediss://127.0.0.1:" : "redis://127.0.0.1:") + std::to_string(port_);
}

void RedisServer::start() {
  if (running()) return;
  std::string conf = dir_ + "/redis.conf";
  {
    std::ofstream out(conf);
    out << "bind 127.0.0.1\n";
    if (config_.tls) {
      out << "port 0\ntls-port " << port_ << "\n";
    } else {
      out << "port " << port_ << "\n";
    }
    out << "dir " << dir_ << "\n"
        << "daemonize no\nlogfile " << dir_ << "/redis.log\n";
    if (!config_.sentinel) out << "save \"\"\nappendonly no\n";
    for (const auto& line : config_.lines) out << line << "\n";
  }
  // Closed in the child by its exec (or its exit): until then the child still holds this
  // process's descriptors, listening sockets among them, and is not yet the server to look at.
  int execDone[2];
  if (::pipe2(execDone, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (config_.sentinel) {
      ::execlp("redis-server", "redis-server", conf.c_str(), "--sentinel", static_cast<char*>(nullptr));
    } else {
      ::execlp("redis-server", "redis-server", conf.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(execDone[1]);
  char none;
  while (pid > 0 && ::read(execDone[0], &none, 1) < 0 && errno == EINTR) {
  }
  ::close(execDone[0]);
  if (pid < 0) throw std::runtime_error("fork failed");
  pid_ = pid;
  // Up to a minute: a loaded machine may take long to start it; most starts take milliseconds.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < deadline;) {
    if (listensOn(pid_, port_)) return;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("redis-server exited at start; see " + dir_ + "/redis.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  throw std::runtime_error("redis-server did not start listening");
}

void RedisServer::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void RedisServer::pause() {
  if (running()) ::kill(pid_, SIGSTOP);
}

void RedisServer::resume() {
  if (running()) ::kill(pid_, SIGCONT);
}

void RedisServer::stop() {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  resume();  // a paused server acts on the signal only once it runs
  int status;
  for (int i = 0; i < 300; ++i) {  // up to 3 s, then it is killed
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace redis::testing
