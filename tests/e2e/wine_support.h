// Driving the Windows agent under Wine from this machine: running Wine commands, reading
// the events Wine traces, and a fixture with a copy of the agent in a temp directory.
//
// Wine keeps no event log: ReportEventA writes its text to the stderr of the reporting
// process when WINEDEBUG has +eventlog (the level is the channel: trace, warn or err) and the
// type and identifier on a "fixme:advapi:ReportEventA" line. A service inherits the stderr
// of services.exe, so scripts/test.sh starts services.exe with that WINEDEBUG and its stderr
// in a file, and hands the file to these tests with the Wine prefix:
//   WINEPREFIX                   the prefix, whose wineserver runs persistently (-p)
//   POLLWICK_WINE_SERVICES_LOG   the stderr file of services.exe
// CTest adds POLLWICK_WINE_AGENT (the built pollwick.exe), POLLWICK_WINE_CONTROL (the
// Windows program wine_service_control), POLLWICK_WINE_RUN (scripts/wine-run.sh) and
// POLLWICK_WINE_PASSWORD (the build's default password).
#ifndef POLLWICK_TESTS_E2E_WINE_SUPPORT_H_
#define POLLWICK_TESTS_E2E_WINE_SUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"

namespace pollwick::e2e {

inline constexpr uint16_t kDefaultPort = 1248;
inline constexpr uint32_t kInformation = 0x0004;
inline constexpr uint32_t kError = 0x0001;
inline constexpr char kParamsKey[] = "HKLM\\Software\\Pollwick\\Params";
inline constexpr char kProductKey[] = "HKLM\\Software\\Pollwick";
inline constexpr char kServiceKey[] = "HKLM\\System\\CurrentControlSet\\Services\\Pollwick";
inline constexpr char kSourceKey[] =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Pollwick";
// The WINEDEBUG under which Wine traces reported events.
inline constexpr char kEventTrace[] = "WINEDEBUG=-all,+eventlog,fixme+advapi";

std::string Env(const char* name);

// A Linux path as Wine sees it, on drive Z:.
std::string WinePath(std::string path);

// One event as Wine traces it.
struct WineEvent {
  std::string source;  // as registered by RegisterEventSourceA
  uint32_t type = 0;
  uint32_t id = 0;
  std::string text;
};

// The text of a Wine debug string (L"..." with C escapes and \xxxx for other characters).
std::string DecodeDebugString(std::string_view quoted);

// The events in Wine's trace lines, matched up per thread: the source of the last
// RegisterEventSourceA, the type and identifier of the last ReportEventA, then the text.
std::vector<WineEvent> ParseWineEvents(const std::string& log);

std::vector<std::string> Texts(const std::vector<WineEvent>& events, uint32_t type);

// A copy of the agent (pollwick.exe and a counters.defs that names the processor counter as
// Wine's PDH spells it) in a temp directory, and no service, parameters or event source of
// an earlier run.
class WineFixture : public ::testing::Test {
 protected:
  // `directory` is the name of the agent's directory inside the temp directory.
  explicit WineFixture(std::string directory = "agent") : directory_(std::move(directory)) {}
  void SetUp() override;
  void TearDown() override { RemoveLeftovers(); }

  // A service, parameters or event source left by this test or an earlier run.
  void RemoveLeftovers();

  // Runs one Wine command with its output in a file (a pipe could be held open by services
  // that Wine starts on the way); the exit code, or -1 when it did not end within a minute.
  int Wine(std::vector<std::string> arguments, std::string* output = nullptr,
           std::vector<std::string> environment = {});

  // The service's current state from `sc query` (1 stopped ... 4 running); -1 when unknown.
  int ServiceState();

  size_t LogSize() const;
  std::vector<WineEvent> EventsSince(size_t offset) const;
  bool WaitForEventText(size_t offset, const std::string& text, std::chrono::milliseconds timeout);

  std::string AgentPath() const { return dir_.File(directory_ + "/pollwick.exe"); }

  TempDir dir_;
  std::string directory_;
  std::string agent_;
  std::string control_;
  std::string wine_run_;
  std::string services_log_;
  std::string password_;
};

}  // namespace pollwick::e2e

#endif  // POLLWICK_TESTS_E2E_WINE_SUPPORT_H_
