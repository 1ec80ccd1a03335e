// The Linux service host: the agent runs in the foreground, as systemd starts a Type=notify
// service. The start runs as the loop's first handler; SIGTERM or SIGINT runs the stop
// sequence on the loop; sd_notify tells systemd when the service is ready and stopping
// (nothing is sent when NOTIFY_SOCKET is unset).
#include "platform/service_host.h"

#include <systemd/sd-daemon.h>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/linux/command_line.h"
#include "platform/linux/config.h"
#include "platform/linux/event_sinks.h"
#include "support/errors.h"
#include "support/event_log.h"
#include "support/version.h"

namespace pollwick::platform {
namespace {

int UsageError(const std::string& message) {
  std::fprintf(stderr, "pollwick: %s\n%s", message.c_str(), UsageText().c_str());
  return 2;
}

int PrintVersion() {
  try {
    std::printf("%s\n", ReadAgentVersion(*NewSystem()).c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pollwick: %s\n", error.what());
    return 1;
  }
}

// Puts the event sinks, the root directory and the config file of `line` in effect; the exit
// code when the run ends here.
std::optional<int> Apply(const CommandLine& line) {
  if (line.events) {
    try {
      ConfigureEventSinks(*line.events);
    } catch (const EPollwickError& error) {
      return UsageError(error.what());
    }
  }
  std::optional<std::string> root = line.root;
  if (!root) {
    const char* variable = std::getenv("POLLWICK_ROOT");
    if (variable != nullptr && *variable != '\0') root = variable;
  }
  if (root) SetRootDirectory(*root);
  if (line.config) SetConfigPath(*line.config);
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseHostOptions(int argc, char** argv, HostOptions* options) {
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.error) return UsageError(*line.error);
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) return PrintVersion();
  if (const std::optional<int> exit_code = Apply(line)) return exit_code;
  *options = line.options;
  return std::nullopt;
}

namespace {

// One run of the service on the loop: the start, then waiting for a stop signal.
class HostRun {
 public:
  HostRun(System& system, ServiceModule& module, asio::io_context& loop)
      : system_(system), module_(module), loop_(loop), signals_(loop, SIGTERM, SIGINT) {}

  int ExitCode() const { return exit_code_; }

  void Begin() {
    asio::post(loop_, [this] { Start(); });
  }

 private:
  void Start() {
    bool started = false;
    try {
      started = module_.ServiceStart();
    } catch (const std::exception& error) {
      LogServiceHostError(system_, std::string("Service failed on start: ") + error.what());
    }
    if (!started) {
      // In the foreground the cause also reaches whoever started the agent.
      if (const std::string cause = module_.StartFailure(); !cause.empty()) {
        std::fprintf(stderr, "pollwick: start failed: %s\n", cause.c_str());
      }
      exit_code_ = 1;
      signals_.cancel();
      loop_.stop();
      return;
    }
    sd_notify(0, "READY=1\nSTATUS=Pollwick has started");
    WaitForStop();
  }

  void WaitForStop() {
    signals_.async_wait([this](const std::error_code& error, int) {
      if (!error) Stop();
    });
  }

  void Stop() {
    sd_notify(0, "STOPPING=1\nSTATUS=Pollwick is stopping");
    bool stopped = false;
    try {
      stopped = module_.ServiceStop();
    } catch (const std::exception& error) {
      LogServiceHostError(system_, std::string("Service failed on stop: ") + error.what());
    }
    if (!stopped) {
      // The service goes on running; the next signal tries the stop again.
      sd_notify(0, "STATUS=Pollwick is running; the stop failed");
      WaitForStop();
      return;
    }
    exit_code_ = 0;
    loop_.stop();
  }

  System& system_;
  ServiceModule& module_;
  asio::io_context& loop_;
  asio::signal_set signals_;
  int exit_code_ = 0;
};

}  // namespace

int RunServiceHost(System& system, ServiceModule& module, asio::io_context& loop) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error code, not an end
  HostRun run(system, module, loop);
  run.Begin();
  RunLoopWithLastChanceHandler(system, loop);
  return run.ExitCode();
}

}  // namespace pollwick::platform
