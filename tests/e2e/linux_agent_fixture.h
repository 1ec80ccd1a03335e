// The fixture of the Linux agent's end-to-end tests: a config file, the JSON event file, and
// the agent started as systemd would start it.
#ifndef POLLWICK_TESTS_E2E_LINUX_AGENT_FIXTURE_H_
#define POLLWICK_TESTS_E2E_LINUX_AGENT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_config.h"
#include "e2e_support.h"

namespace pollwick::e2e {

inline constexpr char kAgent[] = POLLWICK_AGENT_EXE;
inline constexpr char kVersion[] = POLLWICK_EXPECTED_VERSION;
inline constexpr char kReady[] = "Pollwick is now responding to queries.";
inline constexpr int kStartDelayMs = 300;
inline constexpr milliseconds kEventWait(10000);

class LinuxAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreeLoopbackPort();
    config_ = WriteConfig("");
    events_ = dir_.File("events.jsonl");
  }

  // A config file with the test's port and password and `more` lines of [Params].
  std::string WriteConfig(const std::string& more, const std::string& name = "pollwick.conf") {
    return dir_.Write(
        name, "[Params]\nport=" + std::to_string(port_) + "\npassword=" + password_ + "\n" + more);
  }

  // `config` nullopt: the test's config file.
  std::unique_ptr<ChildProcess> StartAgent(std::optional<std::string> config = std::nullopt,
                                           std::optional<uint64_t> max_open_files = std::nullopt,
                                           std::vector<std::string> environment = {}) {
    ChildProcess::Options options;
    options.argv = {kAgent,
                    "--config",
                    config.value_or(config_),
                    "--events",
                    "file:" + events_,
                    "--start-delay",
                    std::to_string(kStartDelayMs),
                    "--interval",
                    "200"};
    options.unset_variables = {"NOTIFY_SOCKET"};
    options.stdout_path = dir_.File("stdout");
    options.stderr_path = dir_.File("stderr");
    options.max_open_files = max_open_files;
    options.environment = std::move(environment);
    return std::make_unique<ChildProcess>(options);
  }

  // The agent's readiness event; fails the test when it does not come.
  std::optional<Event> WaitReady() {
    std::optional<Event> ready = WaitForEvent(events_, kReady, kEventWait);
    EXPECT_TRUE(ready) << Diagnostics();
    return ready;
  }

  std::string Ask(TcpClient& client, std::string_view command) {
    return client.Ask(password_ + "&" + std::string(command));
  }

  std::string Diagnostics() const {
    return "events:\n" + ReadFile(events_) + "stderr:\n" + ReadFile(dir_.File("stderr"));
  }

  std::vector<Event> EventsOfLevel(const std::string& level) const {
    std::vector<Event> found;
    for (const Event& event : ReadEvents(events_)) {
      if (event.level == level) found.push_back(event);
    }
    return found;
  }

  TempDir dir_;
  uint16_t port_ = 0;
  std::string password_ = "e2e-Secret";
  std::string config_;
  std::string events_;
};

}  // namespace pollwick::e2e

#endif  // POLLWICK_TESTS_E2E_LINUX_AGENT_FIXTURE_H_
