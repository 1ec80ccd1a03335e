#include "service/program.h"

#include <asio/io_context.hpp>

#include "platform/service_host.h"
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
  return platform::RunServiceHost(module, loop);
}

}  // namespace pollwick
