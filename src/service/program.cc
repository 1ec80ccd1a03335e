/*
 * Runs the executable in one of three modes: host options are parsed first, then one system and a
 * single-threaded event loop back the module, and the switches pick install, uninstall or the
 * service host.
 */
#include "service/program.h"

#include <asio/io_context.hpp>

#include "platform/service_host.h"
#include "platform/system.h"
#include "service/installer.h"
#include "service/pollwick.h"

namespace pollwick {

int RunProgram(int argc, char** argv) {
  platform::HostOptions options;
  if (const std::optional<int> exit_code = platform::ParseHostOptions(argc, argv, &options)) {
    return *exit_code;
  }
  const std::unique_ptr<platform::System> system = platform::NewSystem();
  asio::io_context loop(1);
  TPollwick module(loop, *system, options);
  const TSwitches switches = ParseSwitches(options.arguments);
  // Install is tested first, so a command line with both switches installs.
  if (switches.install) return InstallRun(*system, module, switches.silent);
  if (switches.uninstall) return UninstallRun(*system, module, switches.silent);
  return platform::RunServiceHost(*system, module, loop);
}

}  // namespace pollwick
