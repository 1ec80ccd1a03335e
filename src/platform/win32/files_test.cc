/*
 * Checks the Windows file queries against real files: profile values read under the profile rules,
 * and existence probes for a file, a directory and a missing path. Test files go in the temporary
 * directory.
 */
#include "platform/win32/native.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

namespace pollwick::platform {
namespace {

std::string TempFile(const std::string& name) {
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  // The process id keeps concurrent test runs from sharing a file.
  return std::string(directory) + "pollwick-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

TEST(ProfileTest, ReadsValuesWithTheProfileRules) {
  const std::string file = TempFile("counters.defs");
  const std::string long_value(3000, 'x');
  {
    // Binary mode, so the CRLF line ends are written exactly as given.
    std::ofstream out(file, std::ios::binary);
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
  // Section and key match regardless of case, quotes are stripped, an empty value stays empty, the
  // 3000-character value is cut to 2047, and a missing key or section gives the default.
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
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString(file, c.section, c.key, "default"), c.expected)
        << c.section << "/" << c.key;
  }
  // A missing file also gives the default.
  EXPECT_EQ(ReadProfileString(file + ".missing", "0x0407", "Quoted", "default"), "default");
  DeleteFileA(file.c_str());
}

TEST(FilesTest, ExistenceTestFindsEntriesOfAnyKind) {
  EXPECT_TRUE(FileExists(ExecutablePath()));
  char directory[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  // GetTempPathA returns the path with a trailing backslash; length - 1 drops it, so the directory
  // is probed by its bare name.
  EXPECT_TRUE(FileExists(std::string(directory, length - 1)));  // a directory counts
  EXPECT_FALSE(FileExists(TempFile("missing")));
}

}  // namespace
}  // namespace pollwick::platform
