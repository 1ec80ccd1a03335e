// The Linux service host: the agent runs in the foreground, as systemd starts a Type=notify
// service. The start runs as the loop's first handler; SIGTERM or SIGINT runs the stop
// sequence on the loop; sd_notify tells systemd when the service is ready and stopping
// (nothing is sent when NOTIFY_SOCKET is unset).
#include "platform/service_host.h"

#include <systemd/sd-daemon.h>

#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/linux/config.h"
#include "platform/linux/event_sinks.h"
#include "support/errors.h"
#include "support/event_log.h"
#include "support/version.h"

namespace pollwick::platform {
namespace {

constexpr char kUsage[] =
    "usage: pollwick [options] [/install | /uninstall] [/silent]\n"
    "\n"
    "Without a switch, runs the Pollwick agent in the foreground (as systemd starts it).\n"
    "/install and /uninstall (also -install, any case) install or remove the service;\n"
    "/silent shows no message on success.\n"
    "\n"
    "options (--opt VALUE or --opt=VALUE):\n"
    "  --root DIR         root directory: /install and /uninstall write and remove\n"
    "                     DIR/etc/systemd/system/pollwick.service and DIR/etc/pollwick/\n"
    "                     (systemd enables the service only when DIR is /), and the\n"
    "                     agent reads DIR/etc/pollwick/pollwick.conf (default\n"
    "                     $POLLWICK_ROOT, else /)\n"
    "  --config PATH      parameters file: [Params] port, password; [Drives] letter=mount\n"
    "                     point (default DIR/etc/pollwick/pollwick.conf)\n"
    "  --events SINK      where events go: journal, syslog, stderr or file:PATH (JSON lines)\n"
    "                     (default: the journal when running, else syslog; plus stderr\n"
    "                     when it is a terminal)\n"
    "  --start-delay MS   delay of the first sampling tick after the start (default 30000)\n"
    "  --interval MS      sampling period from the first tick on (default 5000)\n"
    "  --help             print this help and exit\n"
    "  --version          print the agent version and exit\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "pollwick: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Milliseconds in [minimum, INT_MAX], plain decimal digits.
std::optional<int> ParseMilliseconds(std::string_view text, int minimum) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value < minimum) {
    return std::nullopt;
  }
  return value;
}

// What the command line asks for, applied only once all of it has been read.
struct Requested {
  std::optional<std::string> root;
  std::optional<std::string> config;
  std::optional<std::string> events;
  HostOptions options;
};

// Takes the value of an option from "--name=value" or from the next argument.
std::optional<std::string> TakeValue(std::optional<std::string_view> inline_value, int argc,
                                     char** argv, int* index) {
  if (inline_value) return std::string(*inline_value);
  if (*index + 1 >= argc) return std::nullopt;
  return std::string(argv[++*index]);
}

int PrintUsage() {
  std::fputs(kUsage, stdout);
  return 0;
}

int PrintVersion() {
  try {
    std::printf("%s\n", ReadAgentVersion().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pollwick: %s\n", error.what());
    return 1;
  }
}

// Records the value of option `name`; false when the value is not valid for it.
bool Record(std::string_view name, const std::string& value, Requested* requested) {
  if (name == "root") {
    requested->root = value;
  } else if (name == "config") {
    requested->config = value;
  } else if (name == "events") {
    requested->events = value;
  } else {
    const bool is_delay = name == "start-delay";
    const std::optional<int> ms = ParseMilliseconds(value, is_delay ? 0 : 1);
    if (!ms) return false;
    (is_delay ? requested->options.start_delay_ms : requested->options.interval_ms) = *ms;
  }
  return true;
}

}  // namespace

std::optional<int> ParseHostOptions(int argc, char** argv, HostOptions* options) {
  Requested requested;
  requested.options = *options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only "--" starts an option: the switches (/install, -install, ...) and any other
    // argument are left to the mode choice.
    if (!arg.starts_with("--")) {
      requested.options.arguments.emplace_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(2, equals == arg.npos ? arg.npos : equals - 2);
    std::optional<std::string_view> inline_value;
    if (equals != arg.npos) inline_value = arg.substr(equals + 1);

    if (name == "help" || name == "version") {
      if (inline_value) return UsageError("--" + std::string(name) + " takes no value");
      return name == "help" ? PrintUsage() : PrintVersion();
    }
    if (name != "root" && name != "config" && name != "events" && name != "start-delay" &&
        name != "interval") {
      return UsageError("unknown option " + std::string(arg));
    }
    const std::optional<std::string> value = TakeValue(inline_value, argc, argv, &i);
    if (!value || value->empty()) return UsageError("--" + std::string(name) + " needs a value");
    if (!Record(name, *value, &requested)) {
      return UsageError("bad value for --" + std::string(name) + ": " + *value);
    }
  }

  if (requested.events) {
    try {
      ConfigureEventSinks(*requested.events);
    } catch (const EPollwickError& error) {
      return UsageError(error.what());
    }
  }
  if (!requested.root) {
    const char* root = std::getenv("POLLWICK_ROOT");
    if (root != nullptr && *root != '\0') requested.root = root;
  }
  if (requested.root) SetRootDirectory(*requested.root);
  if (requested.config) SetConfigPath(*requested.config);
  *options = requested.options;
  return std::nullopt;
}

namespace {

// One run of the service on the loop: the start, then waiting for a stop signal.
class HostRun {
 public:
  HostRun(ServiceModule& module, asio::io_context& loop)
      : module_(module), loop_(loop), signals_(loop, SIGTERM, SIGINT) {}

  int exit_code() const { return exit_code_; }

  void Begin() {
    asio::post(loop_, [this] { Start(); });
  }

 private:
  void Start() {
    bool started = false;
    try {
      started = module_.ServiceStart();
    } catch (const std::exception& error) {
      LogServiceHostError(std::string("Service failed on start: ") + error.what());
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
      LogServiceHostError(std::string("Service failed on stop: ") + error.what());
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

  ServiceModule& module_;
  asio::io_context& loop_;
  asio::signal_set signals_;
  int exit_code_ = 0;
};

}  // namespace

int RunServiceHost(ServiceModule& module, asio::io_context& loop) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away is an error code, not an end
  HostRun run(module, loop);
  run.Begin();
  RunLoopWithLastChanceHandler(loop);
  return run.exit_code();
}

}  // namespace pollwick::platform
