// Running the agent as the platform's service: the Windows service control manager, or a
// foreground process under systemd on Linux.
//
//   host thread(s)                    event-loop thread (runs `loop`)
//   --------------                    ---------------------------------------------
//   start requested  -- post -------> module.ServiceStart()  (timer armed, no listener)
//                    <-- result -----
//   report running / READY=1          ... first tick: query opened, listener active ...
//                                     ... ticks and requests, one handler at a time ...
//   stop requested   -- post -------> module.ServiceStop()   (timer off, query closed)
//                    <-- result -----
//   report stopped; quit the loop --> loop ends; the process exits
//
// The start and stop sequences run on the loop thread, so they never overlap a tick or a
// request.
#ifndef POLLWICK_PLATFORM_SERVICE_HOST_H_
#define POLLWICK_PLATFORM_SERVICE_HOST_H_

#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "platform/system.h"

namespace pollwick::platform {

// The agent as the host sees it. Both are called on the loop thread.
class ServiceModule {
 public:
  virtual ~ServiceModule() = default;
  // The start sequence; false when the start failed (already logged).
  virtual bool ServiceStart() = 0;
  // The stop sequence; false when the service goes on running.
  virtual bool ServiceStop() = 0;
};

// Timing of the sampler. Windows always uses the defaults; on Linux the command line may
// shorten them (tests do).
struct HostOptions {
  int start_delay_ms = 30000;
  int interval_ms = 5000;
  // The arguments that are not the platform's own options, in order: the switches (INSTALL,
  // UNINSTALL, SILENT) are among them.
  std::vector<std::string> arguments;
};

// Applies the platform's own command-line options (Linux: --config, --events,
// --start-delay, --interval, --root, --help, --version) and leaves every other argument in
// options->arguments. Returns the exit code when the run ends here, nullopt to go on.
// Windows has no options of its own.
std::optional<int> ParseHostOptions(int argc, char** argv, HostOptions* options);

// Runs `module` as this platform's service, running `loop` on the calling thread, until the
// service ends; returns the process exit code. An exception that escapes a handler of the
// loop is written to `system`'s event log as an application error (LogApplicationError) and the
// loop goes on.
int RunServiceHost(System& system, ServiceModule& module, asio::io_context& loop);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_SERVICE_HOST_H_
