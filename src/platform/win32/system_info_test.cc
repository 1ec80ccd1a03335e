#include "platform/system_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/win32/native.h"

namespace pollwick::platform {
namespace {

TEST(SystemInfoTest, ComputerNameIsAShortNetBiosName) {
  const std::string name = LocalComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

TEST(SystemInfoTest, DriveSpace) {
  int64_t free_bytes = -1;
  int64_t total_bytes = -1;
  ASSERT_TRUE(DiskSpace('C', &free_bytes, &total_bytes));
  EXPECT_GT(total_bytes, 0);
  EXPECT_GE(free_bytes, 0);
  EXPECT_LE(free_bytes, total_bytes);

  // Letters outside C to Z are refused; a letter without a volume fails quietly.
  char unused = 'Q';
  for (char c = 'D'; c <= 'Y'; ++c) {
    if (!(GetLogicalDrives() & (1u << (c - 'A')))) {
      unused = c;
      break;
    }
  }
  for (char letter : {'A', 'B', 'c', '\0', '1', unused}) {
    free_bytes = total_bytes = 7;
    EXPECT_FALSE(DiskSpace(letter, &free_bytes, &total_bytes)) << int(letter);
    EXPECT_EQ(free_bytes, 7);
  }
}

TEST(SystemInfoTest, ServiceStates) {
  // Wine and Windows both have the RPC service; whether it runs depends on the moment, so the
  // exact states are left to the end-to-end run of the agent's own service.
  for (const char* name : {"RpcSs", "rpcss", "RPCSS"}) {
    const int32_t state = ServiceState("", name);
    EXPECT_GE(state, kServiceStopped) << name;
    EXPECT_LE(state, kServicePaused) << name;
  }
  EXPECT_EQ(ServiceState("", "NoSuchService"), kNoServiceState);
  EXPECT_EQ(ServiceState("", ""), kNoServiceState);
}

TEST(SystemInfoTest, ProcessListNamesTheIdleProcessAndThisProgram) {
  std::vector<std::string> names;
  ASSERT_TRUE(RunningProcesses(&names));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "System Idle Process");
  EXPECT_EQ(std::count(names.begin(), names.end(), "System Idle Process"), 1);
  const std::string self = ExecutableFileName();
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& entry) {
    return _stricmp(entry.c_str(), self.c_str()) == 0;
  })) << self;
  for (const std::string& entry : names) EXPECT_EQ(entry.find('\\'), std::string::npos) << entry;
}

// The system language and decimal symbol follow the locale; CTest runs this once more on a
// German system (Wine follows the glibc locale) and names the expected values.
TEST(SystemLocaleTest, LanguageAndDecimalSymbolFollowTheLocale) {
  const char* langid = std::getenv("POLLWICK_EXPECTED_LANGID");
  const char* decimal = std::getenv("POLLWICK_EXPECTED_DECIMAL");
  EXPECT_EQ(SystemDefaultLangID(), langid != nullptr ? std::stoul(langid, nullptr, 16) : 0x0409);
  EXPECT_EQ(DecimalSymbol(), decimal != nullptr ? decimal[0] : '.');
  EXPECT_FALSE(IsWindowsNt4());
}

}  // namespace
}  // namespace pollwick::platform
