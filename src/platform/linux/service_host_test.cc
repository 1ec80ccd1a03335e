/*
 * These tests run ParseHostOptions through a helper that builds an argv, and RunServiceHost with a
 * FakeModule. A NotifySocket binds a datagram socket in a temporary directory and names it in
 * NOTIFY_SOCKET, so sd_notify's messages reach the test. In the signal test a thread plays
 * systemd: it reads the messages and signals this process once the service reports ready or
 * reports a failed stop. FakeModule's watchdog timer ends the loop after ten seconds without a
 * stop and sets timed_out, so a run that never ends fails instead of hanging.
 */
#include "platform/service_host.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/linux/config.h"
#include "platform/linux/scoped_fd.h"
#include "platform/linux/testing/captured_output.h"
#include "platform/linux/testing/scoped_config.h"
#include "testing/fake_system.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

// The defaults are the values expected when parsing leaves HostOptions and the config path
// untouched.
struct OptionCase {
  std::vector<std::string> args;
  std::optional<int> result;
  int start_delay_ms = 30000;
  int interval_ms = 5000;
  std::string config = kDefaultConfigPath;
};

// The program name is put first because ParseHostOptions skips argv[0]; `copies` keeps the strings
// alive and writable while argv points into them.
std::optional<int> Parse(const std::vector<std::string>& args, HostOptions* options) {
  std::vector<std::string> copies = {"pollwick"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseHostOptions(static_cast<int>(copies.size()), argv.data(), options);
}

TEST(HostOptionsTest, ParsesOptionsAndLeavesSwitchesAlone) {
  // Bare words and single-dash or slash switches pass unchanged. Any error returns 2 before Apply
  // runs, so, for example, "--config /tmp/c.conf --bogus" leaves the default config path in
  // effect.
  const OptionCase cases[] = {
      {{}, std::nullopt},
      {{"--start-delay", "300", "--interval=200"}, std::nullopt, 300, 200},
      {{"--start-delay=0"}, std::nullopt, 0},
      {{"/INSTALL", "-silent", "-UnInstall", "other", "-x"}, std::nullopt},
      {{"--config", "/tmp/a.conf", "/silent"}, std::nullopt, 30000, 5000, "/tmp/a.conf"},
      {{"--config=/tmp/b.conf", "--events=stderr"}, std::nullopt, 30000, 5000, "/tmp/b.conf"},
      // Errors: nothing of the command line is applied.
      {{"--config", "/tmp/c.conf", "--bogus"}, 2},
      {{"--install"}, 2},
      {{"--interval", "0"}, 2},
      {{"--interval", "-5"}, 2},
      {{"--interval", "+5"}, 2},
      {{"--start-delay", "5s"}, 2},
      {{"--start-delay", "99999999999"}, 2},
      {{"--interval"}, 2},
      {{"--config="}, 2},
      {{"--events", "nowhere"}, 2},
      {{"--help=yes"}, 2},
      {{"--"}, 2},
  };
  for (const OptionCase& c : cases) {
    const testing::ScopedConfig config;
    HostOptions options;
    testing::CapturedOutput captured(STDERR_FILENO);
    const std::optional<int> result = Parse(c.args, &options);
    const std::string err = captured.Text();
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(result, c.result) << name;
    EXPECT_EQ(options.start_delay_ms, c.start_delay_ms) << name;
    EXPECT_EQ(options.interval_ms, c.interval_ms) << name;
    EXPECT_EQ(ConfigPath(), c.config) << name;
    // Usage text reaches stderr exactly when the result is 2.
    EXPECT_EQ(err.find("usage: pollwick") != std::string::npos, result == 2) << name << err;
  }
}

TEST(HostOptionsTest, RootDirectoryFromOptionOrEnvironment) {
  // A relative root is resolved against the current directory, so "rel/./dir/../d" is expected as
  // cwd + "/rel/d".
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> environment;  // POLLWICK_ROOT
    std::optional<int> result;
    std::string root, config;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, "/", "/etc/pollwick/pollwick.conf"},
      {{"--root", "/tmp/r/"},
       std::nullopt,
       std::nullopt,
       "/tmp/r",
       "/tmp/r/etc/pollwick/pollwick.conf"},
      {{}, "/tmp/e", std::nullopt, "/tmp/e", "/tmp/e/etc/pollwick/pollwick.conf"},
      {{"--root=/tmp/o"}, "/tmp/e", std::nullopt, "/tmp/o", "/tmp/o/etc/pollwick/pollwick.conf"},
      {{"--root", "/tmp/r", "--config", "/x.conf"},
       std::nullopt,
       std::nullopt,
       "/tmp/r",
       "/x.conf"},
      {{"--root", "rel/./dir/../d"},
       std::nullopt,
       std::nullopt,
       cwd + "/rel/d",
       cwd + "/rel/d/etc/pollwick/pollwick.conf"},
      {{"--root", "//"}, std::nullopt, std::nullopt, "/", "/etc/pollwick/pollwick.conf"},
      {{}, "", std::nullopt, "/", "/etc/pollwick/pollwick.conf"},
      {{"--root="}, "/tmp/e", 2, "/", "/etc/pollwick/pollwick.conf"},
  };
  for (const auto& c : cases) {
    const testing::ScopedConfig config;
    testing::ScopedEnvironment environment;
    environment.Set("POLLWICK_ROOT", c.environment ? c.environment->c_str() : nullptr);
    HostOptions options;
    const testing::CapturedOutput usage(STDERR_FILENO);  // not looked at
    const std::optional<int> result = Parse(c.args, &options);
    const std::string name = ::testing::PrintToString(c.args) + " " + c.environment.value_or("-");
    EXPECT_EQ(result, c.result) << name;
    EXPECT_EQ(RootDirectory(), c.root) << name;
    EXPECT_EQ(ConfigPath(), c.config) << name;
  }
}

TEST(HostOptionsTest, HelpListsEveryOption) {
  HostOptions options;
  testing::CapturedOutput captured(STDOUT_FILENO);
  // Help wins: the result is 0 although "--bogus" follows.
  EXPECT_EQ(Parse({"--interval=100", "--help", "--bogus"}, &options), 0);
  const std::string out = captured.Text();
  for (const char* option : {"--root", "POLLWICK_ROOT", "--config", "--events", "--start-delay",
                             "--interval", "--help", "--version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  // The address is zero-filled and at most sun_path minus one bytes are copied, so the path stays
  // NUL-terminated; NOTIFY_SOCKET is set only after the bind.
  NotifySocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path_.size(), sizeof address.sun_path) << "TMPDIR is too long for a socket";
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    environment_.Set("NOTIFY_SOCKET", path_.c_str());
  }
  // The next message, or "" after `timeout_ms` without one.
  std::string Receive(int timeout_ms = 5000) {
    pollfd ready = {fd_.get(), POLLIN, 0};
    // A timeout or a poll failure both return "", which keeps a missing message from blocking the
    // test.
    if (poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[4096];
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  // The declaration order matters: dir_ exists before path_ is made from it, and fd_ is open
  // before the constructor binds it.
  pollwick::testing::TempDir dir_{"pollwick-notify"};
  std::string path_ = dir_.File("notify");
  ScopedFd fd_{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  testing::ScopedEnvironment environment_;
};

class FakeModule : public ServiceModule {
 public:
  explicit FakeModule(asio::io_context& loop) : loop_(loop), watchdog_(loop) {}

  // With start_error set the start throws after the watchdog is armed. With start_result true it
  // posts a handler that throws, to show the loop survives an escaped exception.
  bool ServiceStart() override {
    ++starts;
    // Armed before anything can fail, as the sampling timer is: a failed start leaves it
    // running, so the host must end the loop itself. Also fails the test instead of hanging
    // it when no stop arrives.
    watchdog_.expires_after(std::chrono::seconds(10));
    watchdog_.async_wait([this](std::error_code error) {
      if (!error) {
        timed_out = true;
        loop_.stop();
      }
    });
    if (start_error) throw std::runtime_error(*start_error);
    if (start_result) {
      asio::post(loop_, [] { throw std::runtime_error("escaped from a handler"); });
    }
    return start_result;
  }
  // Throws for the first stop_failures calls, then cancels the watchdog; the cancelled wait gets
  // an error, so timed_out stays false.
  bool ServiceStop() override {
    ++stops;
    if (stop_failures > 0) {
      --stop_failures;
      throw std::runtime_error("event log full");
    }
    watchdog_.cancel();
    return true;
  }

  // The test sets these to steer the fake, and reads the counters and timed_out afterwards.
  std::optional<std::string> start_error;
  bool start_result = true;
  int stop_failures = 0;
  int starts = 0, stops = 0;
  bool timed_out = false;

 private:
  asio::io_context& loop_;
  asio::steady_timer watchdog_;
};

// Whether the start returns false quietly or throws, the run exits with 1, never stops the module
// and sends no READY. Only a thrown start adds a "Service failed on start:" event.
TEST(ServiceHostTest, AFailedStartEndsTheRunWithExitCodeOne) {
  struct Case {
    std::optional<std::string> error;
    std::vector<std::string> events;
  } cases[] = {
      {std::nullopt, {}},  // the module has logged its failure itself
      {"Unable to register application.",
       {"Service failed on start: Unable to register application."}},
  };
  for (const Case& c : cases) {
    pollwick::testing::FakeSystem system;
    pollwick::testing::FakeEventLog& log = system.event_log;
    NotifySocket notify;
    asio::io_context loop;
    FakeModule module(loop);
    module.start_result = false;
    module.start_error = c.error;
    EXPECT_EQ(RunServiceHost(system, module, loop), 1);
    // The watchdog is still armed after a failed start, so timed_out staying false shows that the
    // host ended the loop itself.
    EXPECT_FALSE(module.timed_out);
    EXPECT_EQ(module.starts, 1);
    EXPECT_EQ(module.stops, 0);
    EXPECT_EQ(log.Texts(), c.events);
    for (const auto& event : log.Events()) {
      EXPECT_EQ(event.source, "Pollwick");
      EXPECT_EQ(event.event_id, 0u);
    }
    EXPECT_EQ(notify.Receive(200), "");  // never reported ready
  }
}

TEST(ServiceHostTest, ASignalStopsTheServiceOnTheLoop) {
  struct Case {
    int signal;
    int stop_failures;
  } cases[] = {{SIGTERM, 0}, {SIGINT, 1}};
  for (const Case& c : cases) {
    pollwick::testing::FakeSystem system;
    pollwick::testing::FakeEventLog& log = system.event_log;
    NotifySocket notify;
    asio::io_context loop;
    FakeModule module(loop);
    module.stop_failures = c.stop_failures;

    std::vector<std::string> messages;
    std::thread systemd([&] {
      // Signals once the service is ready, and again after each failed stop.
      for (int stops = 0; stops <= c.stop_failures;) {
        const std::string message = notify.Receive();
        // Five seconds without a message end the thread, so a stuck host cannot hang the join.
        if (message.empty()) return;
        messages.push_back(message);
        if (message.starts_with("READY=1") || message.find("stop failed") != message.npos) {
          kill(getpid(), c.signal);
        }
        if (message.starts_with("STOPPING=1")) ++stops;
      }
    });
    const int exit_code = RunServiceHost(system, module, loop);
    // The join waits until after the run, since the thread keeps receiving until the last
    // STOPPING.
    systemd.join();

    EXPECT_FALSE(module.timed_out);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(module.stops, 1 + c.stop_failures);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.front().starts_with("READY=1\nSTATUS=")) << messages.front();
    EXPECT_TRUE(messages.back().starts_with("STOPPING=1")) << messages.back();

    // The handler that threw was logged as an application error, and the loop went on.
    std::vector<std::string> expected = {"escaped from a handler"};
    if (c.stop_failures) expected.push_back("Service failed on stop: event log full");
    EXPECT_EQ(log.Texts(), expected);
    const auto events = log.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].source, system.ExecutableFileName());
    EXPECT_EQ(events[0].type, EventType::kError);
    EXPECT_EQ(events[0].event_id, 0u);
  }
}

}  // namespace
}  // namespace pollwick::platform
