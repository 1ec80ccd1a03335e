/*
 * Parses the Linux command line against one constant option table and renders the same table as
 * the usage text. ParseCommandLine walks the arguments once, collecting non-option arguments in
 * order. A flag ends parsing at once. A valued option takes its value after '=' or from the next
 * argument and stores it through the table's member pointer, with timings checked by
 * ParseMilliseconds. Any error returns the result parsed so far with error set to a message.
 */
#include "platform/linux/command_line.h"

#include <charconv>
#include <string_view>

namespace pollwick::platform {
namespace {

enum class ValueKind {
  kNone,          // a flag
  kText,          // any non-empty text
  kMilliseconds,  // decimal digits, 0 to INT_MAX
  kPeriod,        // decimal digits, 1 to INT_MAX
};

// Each table entry sets the one member pointer that matches its kind: text for kText, milliseconds
// for the two timing kinds, flag for kNone.
struct Option {
  std::string_view name;
  std::string_view value_name;  // in the help text; empty for a flag
  ValueKind kind;
  std::string_view help;  // lines after the first are indented under it
  // Where the value goes.
  std::optional<std::string> CommandLine::*text = nullptr;
  int HostOptions::*milliseconds = nullptr;
  bool CommandLine::*flag = nullptr;
};

// Table order is the help order. FindOption matches names exactly and case-sensitively, without
// the leading dashes.
constexpr Option kOptions[] = {
    {.name = "root",
     .value_name = "DIR",
     .kind = ValueKind::kText,
     .help = "root directory: /install and /uninstall write and remove\n"
             "DIR/etc/systemd/system/pollwick.service and DIR/etc/pollwick/\n"
             "(systemd enables the service only when DIR is /), and the\n"
             "agent reads DIR/etc/pollwick/pollwick.conf (default\n"
             "$POLLWICK_ROOT, else /)",
     .text = &CommandLine::root},
    {.name = "config",
     .value_name = "PATH",
     .kind = ValueKind::kText,
     .help = "parameters file: [Params] port, password; [Drives] letter=mount\n"
             "point (default DIR/etc/pollwick/pollwick.conf)",
     .text = &CommandLine::config},
    {.name = "events",
     .value_name = "SINK",
     .kind = ValueKind::kText,
     .help = "where events go: journal, syslog, stderr or file:PATH (JSON lines)\n"
             "(default: the journal when running, else syslog; plus stderr\n"
             "when it is a terminal)",
     .text = &CommandLine::events},
    {.name = "start-delay",
     .value_name = "MS",
     .kind = ValueKind::kMilliseconds,
     .help = "delay of the first sampling tick after the start (default 30000)",
     .milliseconds = &HostOptions::start_delay_ms},
    {.name = "interval",
     .value_name = "MS",
     .kind = ValueKind::kPeriod,
     .help = "sampling period from the first tick on (default 5000)",
     .milliseconds = &HostOptions::interval_ms},
    {.name = "help",
     .kind = ValueKind::kNone,
     .help = "print this help and exit",
     .flag = &CommandLine::help},
    {.name = "version",
     .kind = ValueKind::kNone,
     .help = "print the agent version and exit",
     .flag = &CommandLine::version},
};

// Option heads are padded to this width; for example, "  --start-delay MS" (18 characters) gets
// three spaces. Help continuation lines are indented by the same amount.
constexpr size_t kHelpColumn = 21;  // where the help text starts

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Milliseconds in [minimum, INT_MAX], plain decimal digits.
std::optional<int> ParseMilliseconds(std::string_view text, int minimum) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading minus for int and reports overflow past INT_MAX as an error.
  // These checks therefore reject negatives, values that are too large, trailing text such as
  // "5000x", and empty text.
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value < minimum) {
    return std::nullopt;
  }
  return value;
}

// Stores `value` of `option`; false when the value is not valid for it.
bool Store(const Option& option, const std::string& value, CommandLine* line) {
  // Text options keep any value; the caller has already rejected an empty one.
  if (option.text != nullptr) {
    line->*option.text = value;
    return true;
  }
  // Only timing options reach here: --interval needs at least 1, while --start-delay accepts 0.
  const std::optional<int> ms = ParseMilliseconds(value, option.kind == ValueKind::kPeriod ? 1 : 0);
  if (!ms) return false;
  line->options.*option.milliseconds = *ms;
  return true;
}

// Returns the partial result with error set to the message.
CommandLine Failed(CommandLine line, std::string error) {
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Only "--" starts an option: the switches (/install, -install, ...) and any other
    // argument are left to the mode choice.
    if (!arg.starts_with("--")) {
      line.options.arguments.emplace_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    // Takes the text between the dashes and any '='. For "--interval=5000" the '=' is at index 10,
    // so the name is the 8 characters "interval".
    const std::string name(arg.substr(2, equals == arg.npos ? arg.npos : equals - 2));
    const Option* option = FindOption(name);
    if (option == nullptr) return Failed(std::move(line), "unknown option " + std::string(arg));
    if (option->kind == ValueKind::kNone) {
      // A flag refuses "=value". Because parsing returns at once, later arguments go unread, so
      // "--help --bogus" parses without error.
      if (equals != arg.npos) return Failed(std::move(line), "--" + name + " takes no value");
      line.*option->flag = true;
      return line;
    }
    std::optional<std::string> value;
    // A value after '=' takes precedence. Otherwise the next argument is taken whole, even when it
    // starts with "--", and the loop skips it.
    if (equals != arg.npos) {
      value = std::string(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    // A missing next argument and an empty value such as "--root=" give the same error.
    if (!value || value->empty()) return Failed(std::move(line), "--" + name + " needs a value");
    if (!Store(*option, *value, &line)) {
      return Failed(std::move(line), "bad value for --" + name + ": " + *value);
    }
  }
  return line;
}

std::string UsageText() {
  std::string text =
      "usage: pollwick [options] [/install | /uninstall] [/silent]\n"
      "\n"
      "Without a switch, runs the Pollwick agent in the foreground (as systemd starts it).\n"
      "/install and /uninstall (also -install, any case) install or remove the service;\n"
      "/silent shows no message on success.\n"
      "\n"
      "options (--opt VALUE or --opt=VALUE):\n";
  for (const Option& option : kOptions) {
    std::string head = "  --" + std::string(option.name);
    if (!option.value_name.empty()) head += " " + std::string(option.value_name);
    head.resize(kHelpColumn, ' ');
    text += head;
    for (const char c : option.help) {
      text += c;
      // Each newline in the help is followed by spaces up to the help column, so continuation
      // lines align under the first.
      if (c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace pollwick::platform
