// Feeds arbitrary bytes as a Linux command line (arguments separated by NUL, which no
// argument can hold) to its parsing, and the --root value to the root directory.
//
// Properties: a command line read without error reads the same when written back in one
// canonical form; values are within their ranges; arguments that are not options are kept in
// order and never start with "--"; --help, --version and an error other than a missing value
// end the reading, so nothing after them changes the result; a root directory is absolute and
// lexically normal.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/linux/command_line.h"
#include "platform/linux/config.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> args;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return args;
}

bool SameResult(const CommandLine& a, const CommandLine& b) {
  return a.help == b.help && a.version == b.version && a.root == b.root && a.config == b.config &&
         a.events == b.events && a.error == b.error &&
         a.options.start_delay_ms == b.options.start_delay_ms &&
         a.options.interval_ms == b.options.interval_ms &&
         a.options.arguments == b.options.arguments;
}

// Every option as --name=value, then the other arguments.
std::vector<std::string> Canonical(const CommandLine& line) {
  std::vector<std::string> args;
  if (line.root) args.push_back("--root=" + *line.root);
  if (line.config) args.push_back("--config=" + *line.config);
  if (line.events) args.push_back("--events=" + *line.events);
  args.push_back("--start-delay=" + std::to_string(line.options.start_delay_ms));
  args.push_back("--interval=" + std::to_string(line.options.interval_ms));
  args.insert(args.end(), line.options.arguments.begin(), line.options.arguments.end());
  return args;
}

void CheckParsed(const std::vector<std::string>& args, const CommandLine& line) {
  for (const std::string& argument : line.options.arguments) {
    Check(!argument.starts_with("--"), "an option is never left as an argument");
  }
  std::vector<std::string>::const_iterator next = args.begin();
  for (const std::string& argument : line.options.arguments) {
    next = std::find(next, args.end(), argument);
    Check(next != args.end(), "arguments are kept in order");
    ++next;
  }
  if (line.error || line.help || line.version) return;
  Check(line.options.start_delay_ms >= 0 && line.options.interval_ms >= 1, "timings in range");
  Check(!line.root.value_or("x").empty() && !line.config.value_or("x").empty() &&
            !line.events.value_or("x").empty(),
        "a value is never empty");
  Check(SameResult(ParseCommandLine(Canonical(line)), line), "the canonical form reads the same");
}

void CheckEndsReading(std::vector<std::string> args, const CommandLine& line) {
  const bool ends = line.help || line.version ||
                    (line.error && line.error->find("needs a value") == std::string::npos);
  if (!ends) return;
  args.push_back("x");
  args.push_back("--version");
  Check(SameResult(ParseCommandLine(args), line), "nothing after the end changes the result");
}

void CheckRoot(const std::string& root) {
  SetRootDirectory(root);
  const std::string normal = RootDirectory();
  Check(normal.starts_with('/'), "the root is absolute");
  Check(normal == "/" || !normal.ends_with('/'), "the root has no trailing slash");
  const std::string marked = normal == "/" ? normal : normal + "/";
  for (const char* part : {"//", "/./", "/../"}) {
    Check(marked.find(part) == std::string::npos, "the root is lexically normal");
  }
  Check(UnderRoot("/etc/pollwick") == (normal == "/" ? "" : normal) + "/etc/pollwick",
        "paths go under the root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = SplitArguments(pollwick::fuzz::AsText(data, size));
  const CommandLine line = ParseCommandLine(args);
  CheckParsed(args, line);
  CheckEndsReading(args, line);
  if (line.root) CheckRoot(*line.root);
  return 0;
}
