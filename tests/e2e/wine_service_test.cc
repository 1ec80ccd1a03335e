// The Windows agent as a real service of Wine's service control manager, driven from this
// machine: `sc create`, `net start`, queries over 127.0.0.1, `net stop`, and the events it
// reported.
//
// Wine keeps no event log: ReportEventA writes its text to the stderr of the reporting
// process when WINEDEBUG has +eventlog (the level is the channel: trace, warn or err) and the
// type and identifier on a "fixme:advapi:ReportEventA" line. A service inherits the stderr
// of services.exe, so scripts/test.sh starts services.exe with that WINEDEBUG and its stderr
// in a file, and hands the file to this test with the Wine prefix:
//   WINEPREFIX                   the prefix, whose wineserver runs persistently (-p)
//   POLLWICK_WINE_SERVICES_LOG   the stderr file of services.exe
// CTest adds POLLWICK_WINE_AGENT (the built pollwick.exe), POLLWICK_WINE_CONTROL (the
// Windows program wine_service_control), POLLWICK_WINE_RUN (scripts/wine-run.sh) and
// POLLWICK_WINE_PASSWORD (the build's default password).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace pollwick::e2e {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kDefaultPort = 1248;
constexpr uint32_t kInformation = 0x0004;
constexpr uint32_t kError = 0x0001;
constexpr char kParamsKey[] = "HKLM\\Software\\Pollwick\\Params";
constexpr char kSourceKey[] =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Pollwick";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A Linux path as Wine sees it, on drive Z:.
std::string WinePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// One event as Wine traces it.
struct WineEvent {
  std::string source;  // as registered by RegisterEventSourceA
  uint32_t type = 0;
  uint32_t id = 0;
  std::string text;
};

// The text of a Wine debug string (L"..." with C escapes and \xxxx for other characters).
std::string DecodeDebugString(std::string_view quoted) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      text += quoted[i];
      continue;
    }
    const char escaped = quoted[++i];
    if (escaped == 'n') {
      text += '\n';
    } else if (escaped == 'r') {
      text += '\r';
    } else if (escaped == 't') {
      text += '\t';
    } else if (std::isxdigit(static_cast<unsigned char>(escaped)) && i + 3 < quoted.size()) {
      text += static_cast<char>(std::stoul(std::string(quoted.substr(i, 4)), nullptr, 16));
      i += 3;
    } else {
      text += escaped;  // \\ and \"
    }
  }
  return text;
}

// The events in Wine's trace lines, matched up per thread: the source of the last
// RegisterEventSourceA, the type and identifier of the last ReportEventA, then the text.
std::vector<WineEvent> ParseWineEvents(const std::string& log) {
  static const std::regex kRegister(
      R"re(^([0-9a-f]+):fixme:advapi:RegisterEventSourceA \(\(null\),"(.*)"\))re");
  static const std::regex kReport(
      R"re(^([0-9a-f]+):fixme:advapi:ReportEventA \([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,0x([0-9a-f]+),)re");
  static const std::regex kText(
      R"re(^([0-9a-f]+):(trace|warn|err):eventlog:ReportEventW L"(.*)"$)re");
  struct Pending {
    std::string source;
    uint32_t type = 0;
    uint32_t id = 0;
  };
  std::map<std::string, Pending> threads;
  std::vector<WineEvent> events;
  std::istringstream lines(log);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, match, kRegister)) {
      threads[match[1]].source = match[2];
    } else if (std::regex_search(line, match, kReport)) {
      Pending& pending = threads[match[1]];
      pending.type = std::stoul(match[2], nullptr, 16);
      pending.id = std::stoul(match[3], nullptr, 16);
    } else if (std::regex_search(line, match, kText)) {
      const Pending& pending = threads[match[1]];
      events.push_back({pending.source, pending.type, pending.id, DecodeDebugString(match.str(3))});
    }
  }
  return events;
}

std::vector<std::string> Texts(const std::vector<WineEvent>& events, uint32_t type) {
  std::vector<std::string> texts;
  for (const WineEvent& event : events) {
    if (event.type == type) texts.push_back(event.text);
  }
  return texts;
}

class WineServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = Env("POLLWICK_WINE_AGENT");
    control_ = Env("POLLWICK_WINE_CONTROL");
    wine_run_ = Env("POLLWICK_WINE_RUN");
    services_log_ = Env("POLLWICK_WINE_SERVICES_LOG");
    password_ = Env("POLLWICK_WINE_PASSWORD");
    ASSERT_FALSE(Env("WINEPREFIX").empty() || agent_.empty() || control_.empty() ||
                 wine_run_.empty() || services_log_.empty())
        << "run through scripts/test.sh, which sets WINEPREFIX and POLLWICK_WINE_SERVICES_LOG";
    ASSERT_TRUE(std::filesystem::exists(services_log_)) << services_log_;

    std::filesystem::copy_file(agent_, dir_.File("pollwick.exe"));
    dir_.Write("counters.defs",
               "[0x0409]\r\nW2K_SystemTotalProcessorTime=\\Processor(_Total)\\% Processor "
               "Time\r\n");
    RemoveLeftovers();
    ASSERT_EQ(Wine({"sc", "create", "Pollwick", "binpath=", WinePath(dir_.File("pollwick.exe"))}),
              0);
  }

  void TearDown() override { RemoveLeftovers(); }

  // A service, parameters or event source left by this test or an earlier run.
  void RemoveLeftovers() {
    Wine({"net", "stop", "Pollwick"});
    Wine({"sc", "delete", "Pollwick"});
    Wine({"reg", "delete", "HKLM\\Software\\Pollwick", "/f"});
    Wine({"reg", "delete", kSourceKey, "/f"});
  }

  // Runs one Wine command with its output in a file (a pipe could be held open by services
  // that Wine starts on the way); the exit code, or -1 when it did not end within a minute.
  int Wine(std::vector<std::string> arguments, std::string* output = nullptr) {
    const std::string output_path = dir_.File("wine.out");
    std::filesystem::remove(output_path);
    arguments.insert(arguments.begin(), wine_run_);
    ChildProcess::Options options;
    options.argv = std::move(arguments);
    options.stdout_path = options.stderr_path = output_path;
    ChildProcess wine(options);
    const int exit_code = wine.Wait(60s).value_or(-1);
    if (output != nullptr) *output = ReadFile(output_path);
    return exit_code;
  }

  // The service's current state from `sc query` (1 stopped ... 4 running); -1 when unknown.
  int ServiceState() {
    std::string output;
    if (Wine({"sc", "query", "Pollwick"}, &output) != 0) return -1;
    static const std::regex kState(R"(STATE\s*:\s*(\d+))");
    std::smatch match;
    return std::regex_search(output, match, kState) ? std::stoi(match[1]) : -1;
  }

  size_t LogSize() const { return std::filesystem::file_size(services_log_); }
  std::vector<WineEvent> EventsSince(size_t offset) const {
    return ParseWineEvents(ReadFile(services_log_).substr(offset));
  }
  bool WaitForEventText(size_t offset, const std::string& text, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
          for (const WineEvent& event : EventsSince(offset)) {
            if (event.text == text) return true;
          }
          return false;
        },
        timeout);
  }

  TempDir dir_;
  std::string agent_;
  std::string control_;
  std::string wine_run_;
  std::string services_log_;
  std::string password_;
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
  EXPECT_NE(registration.find(WinePath(dir_.File("pollwick.exe"))), std::string::npos)
      << registration;
}

TEST_F(WineServiceTest, PortStoredAsTextFailsTheStart) {
  ASSERT_EQ(Wine({"reg", "add", kParamsKey, "/v", "port", "/t", "REG_SZ", "/d", "1248", "/f"}), 0);
  const size_t offset = LogSize();
  Wine({"net", "start", "Pollwick"});  // Wine's net reports success either way
  EXPECT_TRUE(WaitUntil([&] { return ServiceState() == 1; }, 30s));

  const std::vector<WineEvent> events = EventsSince(offset);
  EXPECT_EQ(Texts(events, kError),
            std::vector<std::string>{"Service " POLLWICK_EXPECTED_VERSION " start failed"});
  EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const WineEvent& event) {
    return event.text.find("has started") != std::string::npos;
  }));
}

// Started from a console, the agent cannot reach the service manager: one error under its
// file name, exit code 1, nothing started.
TEST_F(WineServiceTest, ConsoleRunLogsOneErrorAndEnds) {
  const std::string stderr_path = dir_.File("console.err");
  ChildProcess::Options options;
  options.argv = {wine_run_, dir_.File("pollwick.exe")};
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
