/*
 * Forks the binary with its standard error on a pipe and gathers that output in log_. No thread
 * reads the pipe in the background: output moves only while a wait or log() runs, so a test that
 * leaves a talkative child alone for long must call one of them, or the child blocks on a full
 * pipe. The exit status is kept in status_, because a child can be reaped only once.
 */
#include "tests/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef VELQUOR_BINARY
#error "VELQUOR_BINARY must name the service binary"
#endif

namespace velquor::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Makes one connection attempt and closes it at once, so the service sees a connection that
// carries no request.
bool connects(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. The socket
// is closed before the return, so the port is not reserved for the caller.
uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ServiceProcess::ServiceProcess(std::map<std::string, std::string> environment) {
  int pipeFds[2];
  // O_CLOEXEC closes both pipe ends at the exec. The copy that dup2 puts on standard error does
  // not carry the flag and stays open in the binary.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> entries;
  if (const char* path = std::getenv("PATH")) entries.push_back(std::string("PATH=") + path);
  for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(inherited)) {
      entries.push_back(std::string(inherited) + "=" + value);
    }
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  // The pointers lead into the strings of entries, which therefore must be complete here and stay
  // unchanged until execve.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    // The child starts with the default handling of every signal and nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {const_cast<char*>(VELQUOR_BINARY), nullptr};
    ::execve(VELQUOR_BINARY, argv, envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // Non-blocking, so that the read loop in drain() ends when the pipe is empty instead of waiting
  // for more.
  stderrFd_ = pipeFds[0];
  ::fcntl(stderrFd_, F_SETFL, O_NONBLOCK);
}

// A set status_ means the child was already reaped and its pid may belong to another process, so
// nothing is killed then.
ServiceProcess::~ServiceProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stderrFd_ >= 0) ::close(stderrFd_);
}

// Waits up to `wait` for the first bytes, then takes everything the pipe holds.
void ServiceProcess::drain(std::chrono::milliseconds wait) {
  pollfd entry{stderrFd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(stderrFd_, buffer, sizeof buffer)) > 0) log_.append(buffer, n);
}

// Searches the whole log each time, so text written before the call counts, as does text split
// over two reads.
bool ServiceProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (log_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    drain(std::chrono::milliseconds(20));
  }
  return true;
}

bool ServiceProcess::waitForPort(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!connects(port)) {
    // A zero time-out checks once for an exit. The optional is tested for presence, so exit status
    // 0 also ends the wait.
    if (Clock::now() >= deadline || waitForExit(std::chrono::milliseconds(0))) return false;
    drain(std::chrono::milliseconds(20));
  }
  return true;
}

// A normal exit gives its code and a death by signal gives 128 plus the signal number: SIGKILL (9)
// reads as 137. Later calls return the kept status.
std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Clock::now() >= deadline) break;
    drain(std::chrono::milliseconds(10));
  }
  // Collects what the child wrote just before it ended, so that log() is complete in failure
  // messages.
  drain(std::chrono::milliseconds(0));
  return status_;
}

void ServiceProcess::signal(int number) { ::kill(pid_, number); }

std::string ServiceProcess::log() {
  drain(std::chrono::milliseconds(0));
  return log_;
}

}  // namespace velquor::testing
