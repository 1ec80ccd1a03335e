/*
 * Tests the Windows system calls through RealSystem: reading profile (INI-style) values, testing
 * whether a path exists, the computer name, disk space, service states, the process list, and the
 * locale-dependent language and decimal symbol. Each test uses the real machine (Windows or Wine),
 * so most checks are about ranges and shapes rather than exact values. Test files go into the
 * temporary directory under a per-process name and are deleted at the end.
 */
#include "platform/system.h"
#include "testing/real_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;

// The process id keeps the names of parallel test runs apart; GetTempPathA's result ends in a
// backslash, so the name is simply appended.
std::string TempFile(const std::string& name) {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  return std::string(directory) + "pollwick-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

TEST(WindowsSystemTest, ReadsValuesWithTheProfileRules) {
  const std::string file = TempFile("counters.defs");
  const std::string long_value(3000, 'x');
  {
    std::ofstream out(file, std::ios::binary);
    // Written in binary mode so the CRLF line ends reach the file unchanged; the file has two
    // sections, 0x0407 and 0x0409, and a 3000-character value.
    out << "[0x0407]\r\n"
           "W2K_SystemTotalProcessorTime=\\Prozessor(_Total)\\Prozessorzeit (%)\r\n"
           "Quoted=\"\\System\\System Up Time\"\r\n"
           "Empty=\r\n"
           "Long="
        << long_value
        << "\r\n"
           "[0x0409]\r\n"
           "Quoted=english\r\n";
  }
  // Each case names a section and key and the value expected back, with "default" as the fallback
  // given to ReadProfileString.
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } cases[] = {
      {"0x0407", "W2K_SystemTotalProcessorTime", "\\Prozessor(_Total)\\Prozessorzeit (%)"},
      {"0X0407", "w2k_systemtotalprocessortime", "\\Prozessor(_Total)\\Prozessorzeit (%)"},
      {"0x0407", "Quoted", "\\System\\System Up Time"},
      {"0x0407", "Empty", ""},
      {"0x0407", "Long", long_value.substr(0, 2047)},
      {"0x0407", "Missing", "default"},
      {"0x040C", "Quoted", "default"},
      {"0x0409", "Quoted", "english"},
  };
  // The cases expect section and key names to match without regard to case ("0X0407", the
  // lower-case key) and one pair of surrounding quotes to be dropped. A missing key, or a section
  // absent from the file such as 0x040C, gives the default; the 3000-character value comes back
  // cut to 2047 characters.
  for (const Case& c : cases) {
    EXPECT_EQ(RealSystem().ReadProfileString(file, c.section, c.key, "default"), c.expected)
        << c.section << "/" << c.key;
  }
  // A file that does not exist also gives the default rather than an error.
  EXPECT_EQ(RealSystem().ReadProfileString(file + ".missing", "0x0407", "Quoted", "default"),
            "default");
  DeleteFileA(file.c_str());
}

TEST(WindowsSystemTest, ExistenceTestFindsEntriesOfAnyKind) {
  EXPECT_TRUE(RealSystem().FileExists(RealSystem().ExecutablePath()));
  char directory[MAX_PATH];
  // The returned length counts the trailing backslash, so length - 1 names the directory itself
  // without it.
  const DWORD length = GetTempPathA(sizeof directory, directory);
  // A directory counts.
  EXPECT_TRUE(RealSystem().FileExists(std::string(directory, length - 1)));
  EXPECT_FALSE(RealSystem().FileExists(TempFile("missing")));
}

TEST(WindowsSystemTest, ComputerNameIsAShortNetBiosName) {
  const std::string name = RealSystem().LocalComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(WindowsSystemTest, DriveSpace) {
  int64_t free_bytes = -1;
  int64_t total_bytes = -1;
  ASSERT_TRUE(RealSystem().DiskSpace('C', &free_bytes, &total_bytes));
  EXPECT_GT(total_bytes, 0);
  EXPECT_GE(free_bytes, 0);
  EXPECT_LE(free_bytes, total_bytes);

  // Letters outside C to Z are refused; a letter without a volume fails quietly.
  char unused = 'Q';
  // Looks for a letter from D to Y with no volume; bit 0 of GetLogicalDrives is A, so C - 'A'
  // selects its bit. 'Q' is kept when every letter is in use.
  for (char c = 'D'; c <= 'Y'; ++c) {
    if (!(GetLogicalDrives() & (1u << (c - 'A')))) {
      unused = c;
      break;
    }
  }
  // 'A' and 'B' fall outside C to Z, and lower-case 'c', '\0' and '1' are not drive letters at
  // all; each must be refused.
  for (char letter : {'A', 'B', 'c', '\0', '1', unused}) {
    // Seven is a marker: after a failed call it must still be there, showing that the outputs were
    // not written.
    free_bytes = total_bytes = 7;
    EXPECT_FALSE(RealSystem().DiskSpace(letter, &free_bytes, &total_bytes)) << int(letter);
    EXPECT_EQ(free_bytes, 7);
  }
}

TEST(WindowsSystemTest, ServiceStates) {
  // Wine and Windows both have the RPC service; whether it runs depends on the moment, so the
  // exact states are left to the end-to-end run of the agent's own service.
  for (const char* name : {"RpcSs", "rpcss", "RPCSS"}) {
    // The three spellings expect service names to be looked up without regard to case; an empty
    // machine name means the local machine.
    const int32_t state = RealSystem().ServiceState("", name);
    EXPECT_GE(state, kServiceStopped) << name;
    EXPECT_LE(state, kServicePaused) << name;
  }
  EXPECT_EQ(RealSystem().ServiceState("", "NoSuchService"), kNoServiceState);
  // An empty service name must be reported as no state, just like an unknown service.
  EXPECT_EQ(RealSystem().ServiceState("", ""), kNoServiceState);
}

TEST(WindowsSystemTest, ProcessListNamesTheIdleProcessAndThisProgram) {
  std::vector<std::string> names;
  ASSERT_TRUE(RealSystem().RunningProcesses(&names));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "System Idle Process");
  EXPECT_EQ(std::count(names.begin(), names.end(), "System Idle Process"), 1);
  // The process list holds bare file names, so the test's own file name, compared without regard
  // to case, must be among them.
  const std::string self = RealSystem().ExecutableFileName();
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& entry) {
    return _stricmp(entry.c_str(), self.c_str()) == 0;
  })) << self;
  for (const std::string& entry : names) EXPECT_EQ(entry.find('\\'), std::string::npos) << entry;
}

// The system language and decimal symbol follow the locale; CTest runs this once more on a
// German system (Wine follows the glibc locale) and names the expected values.
TEST(SystemLocaleTest, LanguageAndDecimalSymbolFollowTheLocale) {
  // Neither variable is set on an ordinary run, and the defaults are US English (0x0409) and '.'.
  // The language id is given in hexadecimal, so it is parsed in base 16.
  const char* langid = std::getenv("POLLWICK_EXPECTED_LANGID");
  const char* decimal = std::getenv("POLLWICK_EXPECTED_DECIMAL");
  EXPECT_EQ(RealSystem().SystemDefaultLangID(),
            langid != nullptr ? std::stoul(langid, nullptr, 16) : 0x0409);
  EXPECT_EQ(RealSystem().DecimalSymbol(), decimal != nullptr ? decimal[0] : '.');
  EXPECT_FALSE(RealSystem().IsWindowsNt4());
}

}  // namespace
}  // namespace pollwick::platform
