// Helpers for end-to-end tests that run the real agent (natively, or under Wine) and talk
// to it over 127.0.0.1: temporary directories, free ports, a TCP client, child processes,
// and the agent's JSON event file. Every wait is bounded by a timeout. POSIX only.
#ifndef POLLWICK_TESTS_E2E_E2E_SUPPORT_H_
#define POLLWICK_TESTS_E2E_E2E_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace pollwick::e2e {

using pollwick::testing::TempDir;

using std::chrono::milliseconds;

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// A TCP port on 127.0.0.1 that was free a moment ago (the system picks it).
uint16_t FreeLoopbackPort();
// True when `port` can be bound on 0.0.0.0 now.
bool PortIsFree(uint16_t port);

// A blocking TCP client to 127.0.0.1 whose every call waits at most the time it is given.
class TcpClient {
 public:
  // Connects to `port`; nullopt when refused or not done within `timeout`. `error`, when
  // given, receives the errno of the failure (ETIMEDOUT for the timeout).
  static std::optional<TcpClient> Connect(uint16_t port, milliseconds timeout,
                                          int* error = nullptr);
  // Connects from `source` ("127.0.0.2", or "::1" to connect to [::1]); "" as Connect.
  static std::optional<TcpClient> ConnectFrom(const std::string& source, uint16_t port,
                                              milliseconds timeout, int* error = nullptr);
  TcpClient(TcpClient&& other) noexcept;
  TcpClient& operator=(TcpClient&& other) noexcept;
  ~TcpClient();

  // Sends all of `bytes`; false when the connection failed.
  bool Send(std::string_view bytes);
  // What arrives within `timeout`: waits for the first bytes, then goes on reading until no
  // more arrive for `quiet` (the agent's replies have no terminator). "" when none came.
  std::string Receive(milliseconds timeout, milliseconds quiet = milliseconds(150));
  // Sends `request` and returns the reply (see Receive).
  std::string Ask(std::string_view request, milliseconds timeout = milliseconds(5000));
  // Closes the connection with a reset (SO_LINGER 0) instead of the orderly close.
  void Reset();
  // Ends the sending side; the connection stays open for reading.
  void ShutdownWrite();
  // True once the peer has closed the connection (seen by Receive).
  bool PeerClosed() const { return peer_closed_; }

 private:
  explicit TcpClient(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool peer_closed_ = false;
};

// Connects, sends one request and returns the reply; nullopt when the connection failed.
std::optional<std::string> AskOnce(uint16_t port, std::string_view request,
                                   milliseconds timeout = milliseconds(5000));

// A child process, killed (SIGKILL) and reaped on destruction if it still runs.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;             // argv[0] is the program path
    std::vector<std::string> environment;      // "NAME=value" added to ours
    std::vector<std::string> unset_variables;  // removed from ours
    std::string stdout_path = "/dev/null";     // appended to
    std::string stderr_path = "/dev/null";     // appended to
    std::optional<uint64_t> max_open_files;    // RLIMIT_NOFILE of the child
  };

  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int signal);
  // The exit code once the process has ended (128 + signal number when a signal ended
  // it); nullopt when it still runs after `timeout`.
  std::optional<int> Wait(milliseconds timeout);
  // User plus system CPU time the process has used so far.
  milliseconds CpuTime() const;
  // Number of open file descriptors of the process; -1 when it cannot be read.
  int OpenFileCount() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// One line of the agent's event file (`--events file:PATH`).
struct Event {
  std::string time;  // RFC 3339
  std::string source;
  std::string level;  // "information", "warning" or "error"
  uint32_t id = 0;
  std::string message;
};

// Every complete event line of the file, in order; lines that do not parse are skipped.
std::vector<Event> ReadEvents(const std::string& path);
// The first event that satisfies `match`, waiting up to `timeout` for it to be written.
std::optional<Event> WaitForEvent(const std::string& path,
                                  const std::function<bool(const Event&)>& match,
                                  milliseconds timeout);
std::optional<Event> WaitForEvent(const std::string& path, std::string_view message,
                                  milliseconds timeout);
// Milliseconds since the epoch of an event's RFC 3339 UTC time; -1 when it does not parse.
int64_t EventTimeMs(const Event& event);

// Calls `condition` every 20 ms until it is true or `timeout` has passed; its last result.
bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout);

}  // namespace pollwick::e2e

#endif  // POLLWICK_TESTS_E2E_E2E_SUPPORT_H_
