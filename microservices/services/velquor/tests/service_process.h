#pragma once
// Test support: runs the real velquor binary as a child process with a chosen environment, collects
// what it writes to standard error, and sends it signals.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace velquor::testing {

// A loopback TCP port that was free a moment ago.
uint16_t freePort();

class ServiceProcess {
 public:
  // Starts the binary with exactly `environment` (plus PATH); does not wait for it.
  explicit ServiceProcess(std::map<std::string, std::string> environment);
  ~ServiceProcess();  // kills the process if it still runs

  // The waits return as soon as what they wait for has happened; their default limits are
  // generous, for a machine that runs the binary slowly (sanitizers, a loaded machine).
  // Waits until the standard error holds `text`; false after `timeout`.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until the port accepts connections; false after `timeout` or when the process exited.
  bool waitForPort(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for the exit status; nullopt after `timeout` (the process keeps running).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  void signal(int number);
  std::string log();  // everything written to standard error so far

 private:
  void drain(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int stderrFd_ = -1;
  std::string log_;
  std::optional<int> status_;
};

}  // namespace velquor::testing
