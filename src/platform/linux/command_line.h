// The Linux command line: one table of options (name, kind of value, help text) from which
// both the --help text and the parsing come. Parsing only reads; the service host applies
// the result (event sinks, root directory, config file).
#ifndef POLLWICK_PLATFORM_LINUX_COMMAND_LINE_H_
#define POLLWICK_PLATFORM_LINUX_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/service_host.h"

namespace pollwick::platform {

// What a command line asks for.
struct CommandLine {
  bool help = false;     // --help: print the usage and stop
  bool version = false;  // --version: print the version and stop
  std::optional<std::string> root;
  std::optional<std::string> config;
  std::optional<std::string> events;
  HostOptions options;               // timings and the arguments that are not options
  std::optional<std::string> error;  // set: a usage error, nothing else counts
};

// Reads `args` (without the program name). The first --help or --version ends the reading;
// so does the first error.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_COMMAND_LINE_H_
