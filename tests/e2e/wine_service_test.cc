// The Windows agent as a real service of Wine's service control manager, driven from this
// machine: `sc create`, `net start`, queries over 127.0.0.1, `net stop`, and the events it
// reported (see wine_support.h for how Wine reports them).
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "wine_support.h"

namespace pollwick::e2e {
namespace {

using namespace std::chrono_literals;

class WineServiceTest : public WineFixture {
 protected:
  void SetUp() override {
    WineFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Wine({"sc", "create", "Pollwick", "binpath=", WinePath(AgentPath())}), 0);
  }
};

TEST_F(WineServiceTest, ServesQueriesFromTheFirstTickUntilTheStop) {
  // Without parameters the agent takes port 1248 and the default password; when 1248 is
  // taken on this machine, the parameters key names a free port instead.
  uint16_t port = kDefaultPort;
  std::string password = password_;
  if (!PortIsFree(kDefaultPort)) {
    port = FreeLoopbackPort();
    password = "e2e secret";
    ASSERT_EQ(Wine({"reg", "add", kParamsKey, "/v", "port", "/t", "REG_DWORD", "/d",
                    std::to_string(port), "/f"}),
              0);
    ASSERT_EQ(
        Wine({"reg", "add", kParamsKey, "/v", "password", "/t", "REG_SZ", "/d", password, "/f"}),
        0);
  }
  const size_t offset = LogSize();
  ASSERT_EQ(Wine({"net", "start", "Pollwick"}), 0);
  EXPECT_EQ(ServiceState(), 4);
  int error = 0;
  EXPECT_FALSE(TcpClient::Connect(port, 2s, &error)) << "no listener before the first tick";
  EXPECT_EQ(error, ECONNREFUSED);

  ASSERT_TRUE(WaitForEventText(offset, "Pollwick is now responding to queries.", 60s));
  auto client = TcpClient::Connect(port, 5s);
  ASSERT_TRUE(client);
  const std::string prefix = password + "&";
  EXPECT_EQ(client->Ask(prefix + "1"), POLLWICK_EXPECTED_VERSION);
  // The first CPU sample comes with the second tick, 5 s after the first.
  std::string load;
  EXPECT_TRUE(WaitUntil(
      [&] {
        load = client->Ask(prefix + "2&1");
        return std::regex_match(load, std::regex(R"(\d{1,3})"));
      },
      20s))
      << load;
  std::ifstream proc_uptime("/proc/uptime");
  double linux_uptime = 0;
  proc_uptime >> linux_uptime;
  const std::string uptime = client->Ask(prefix + "3");
  ASSERT_TRUE(std::regex_match(uptime, std::regex(R"(\d+)"))) << uptime;
  EXPECT_NEAR(std::stod(uptime), linux_uptime, 15);
  EXPECT_EQ(client->Ask(prefix + "7"), "0&0") << "Wine has no memory counters";
  EXPECT_EQ(client->Ask(prefix + "5&SHOWALL&pollwick"), "0& pollwick: Started ");
  EXPECT_EQ(client->Ask(prefix + "6&SHOWALL&POLLWICK.EXE"), "0& POLLWICK.EXE: Running ");

  // Paused, the agent goes on answering; only the reported state changes.
  ASSERT_EQ(Wine({control_, "pause", "Pollwick"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return ServiceState() == 7; }, 10s));
  EXPECT_EQ(client->Ask(prefix + "5&SHOWALL&pollwick"), "1& pollwick: Unknown ");
  ASSERT_EQ(Wine({control_, "interrogate", "Pollwick"}), 0);
  EXPECT_EQ(ServiceState(), 7);
  ASSERT_EQ(Wine({control_, "continue", "Pollwick"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return ServiceState() == 4; }, 10s));
  EXPECT_EQ(client->Ask(prefix + "1"), POLLWICK_EXPECTED_VERSION);

  ASSERT_EQ(Wine({"net", "stop", "Pollwick"}), 0);
  EXPECT_EQ(ServiceState(), 1);

  const std::vector<WineEvent> events = EventsSince(offset);
  const std::vector<std::string> information = Texts(events, kInformation);
  const std::vector<std::string> errors = Texts(events, kError);
  ASSERT_FALSE(information.empty());
  EXPECT_EQ(information.back(), "Pollwick has stopped");
  EXPECT_NE(std::find(information.begin(), information.end(),
                      "Pollwick " POLLWICK_EXPECTED_VERSION " has started. Language code : 0x0409"),
            information.end());
  for (const char* counter : {"\\Memory\\Commit Limit", "\\Memory\\Committed Bytes"}) {
    const std::string add_failed =
        std::string("Pollwick Error: PDH.dll ") + counter + " - ERROR: 0xC0000BB9";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), add_failed), 1) << add_failed;
  }
  for (const WineEvent& event : events) {
    EXPECT_EQ(event.source, "Pollwick") << event.text;
    EXPECT_EQ(event.id, event.type == kInformation ? 0x40020001u : 0xC0020002u) << event.text;
  }

  // The first event registered the source with the service's executable as message file.
  std::string registration;
  ASSERT_EQ(Wine({"reg", "query", kSourceKey, "/v", "EventMessageFile"}, &registration), 0);
  EXPECT_NE(registration.find(WinePath(AgentPath())), std::string::npos) << registration;
}

TEST_F(WineServiceTest, PortStoredAsTextFailsTheStart) {
  ASSERT_EQ(Wine({"reg", "add", kParamsKey, "/v", "port", "/t", "REG_SZ", "/d", "1248", "/f"}), 0);
  const size_t offset = LogSize();
  Wine({"net", "start", "Pollwick"});  // Wine's net reports success either way
  EXPECT_TRUE(WaitUntil([&] { return ServiceState() == 1; }, 30s));

  const std::vector<WineEvent> events = EventsSince(offset);
  EXPECT_EQ(Texts(events, kError),
            (std::vector<std::string>{"Service " POLLWICK_EXPECTED_VERSION " start failed",
                                      "Failed to get data for 'port'"}));
  EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const WineEvent& event) {
    return event.text.find("has started") != std::string::npos;
  }));
}

// Started from a console, the agent cannot reach the service manager: one error under its
// file name, exit code 1, nothing started.
TEST_F(WineServiceTest, ConsoleRunLogsOneErrorAndEnds) {
  const std::string stderr_path = dir_.File("console.err");
  ChildProcess::Options options;
  options.argv = {wine_run_, AgentPath()};
  options.environment = {"WINEDEBUG=-all,+eventlog,fixme+advapi"};
  options.stderr_path = stderr_path;
  ChildProcess run(options);
  EXPECT_EQ(run.Wait(60s), 1);
  const std::vector<WineEvent> events = ParseWineEvents(ReadFile(stderr_path));
  ASSERT_EQ(events.size(), 1u) << ReadFile(stderr_path);
  EXPECT_EQ(events[0].source, "pollwick.exe");
  EXPECT_EQ(events[0].type, kError);
  EXPECT_EQ(events[0].id, 0u);
  EXPECT_FALSE(events[0].text.empty());
}

}  // namespace
}  // namespace pollwick::e2e
