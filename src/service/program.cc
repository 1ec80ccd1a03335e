#include "service/program.h"

#include <asio/io_context.hpp>

#include "platform/service_host.h"
#include "service/installer.h"
#include "service/pollwick.h"
#include "support/system.h"

namespace pollwick {

int RunProgram(int argc, char** argv) {
  platform::HostOptions options;
  if (const std::optional<int> exit_code = platform::ParseHostOptions(argc, argv, &options)) {
    return *exit_code;
  }
  asio::io_context loop(1);
  TPollwick module(loop, RealSystem(), options);
  const TSwitches switches = ParseSwitches(options.arguments);
  if (switches.install) return InstallRun(RealSystem(), module, switches.silent);
  if (switches.uninstall) return UninstallRun(RealSystem(), module, switches.silent);
  return platform::RunServiceHost(module, loop);
}

}  // namespace pollwick
