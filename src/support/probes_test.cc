/*
 * Tests the drive, service and process probes against a FakeSystem, checking both the values they
 * return and which lookups reach the system. The drive cases feed many drive strings and then read
 * the letters the fake recorded in disk_queries. The service cases check the running and stopped
 * shortcuts over scripted state codes. The process cases check name matching, first on a plain
 * list and then through the system's process scan.
 */
#include "support/probes.h"

#include <gtest/gtest.h>

#include "testing/fake_system.h"

namespace pollwick {
namespace {

using namespace std::string_literals;

TEST(ProbesTest, OnlyDrivesCToZAreAsked) {
  testing::FakeSystem system;
  // D is not in this map, so a probe for D reaches the fake, fails there and answers -1 for both
  // values.
  system.disks = {{'C', {100, 500}}, {'Z', {1, 2}}};
  struct Case {
    std::string drive;
    int64_t free_bytes, total_bytes;
  } cases[] = {
      {"C", 100, 500}, {"C:", 100, 500}, {"C:\\", 100, 500}, {"Cabc", 100, 500},
      {"Z", 1, 2},     {"D", -1, -1},    {"c", -1, -1},      {"A", -1, -1},
      {"B", -1, -1},   {"", -1, -1},     {"1", -1, -1},      {"\0C"s, -1, -1},
  };
  // Per the expected answers, only the first character decides: "C:", "C:\\" and "Cabc" all read
  // disk C. Lowercase letters, A, B, digits, the empty string and a leading NUL answer -1 without
  // reaching the system.
  for (const Case& c : cases) {
    EXPECT_EQ(GetDriveFreeBytes(system, c.drive), c.free_bytes) << c.drive;
    EXPECT_EQ(GetDriveTotalBytes(system, c.drive), c.total_bytes) << c.drive;
  }
  // Only C, Z and the mapped-but-missing D reached the system, two calls each.
  EXPECT_EQ(std::string(system.disk_queries.begin(), system.disk_queries.end()), "CCCCCCCCZZDD");
}

TEST(ProbesTest, ServiceShortcuts) {
  testing::FakeSystem system;
  system.services = {{"run", 4}, {"stop", 1}, {"paused", 7}};
  EXPECT_TRUE(IsServiceRunning(system, "", "run"));
  EXPECT_FALSE(IsServiceStopped(system, "", "run"));
  EXPECT_TRUE(IsServiceStopped(system, "", "stop"));
  // State 4 counts as running and 1 as stopped; 7 is neither, so both shortcuts say false.
  EXPECT_FALSE(IsServiceRunning(system, "", "paused"));
  EXPECT_FALSE(IsServiceStopped(system, "", "paused"));
  EXPECT_EQ(GetServiceState(system, "", "missing"), -1);
  // The std::string literal keeps the embedded NUL, yet "run" is found, so the name must be cut at
  // the NUL before the lookup in services.
  EXPECT_EQ(GetServiceState(system, "", "run\0x"s), 4);
}

TEST(ProbesTest, ProcessNamesMatchIgnoringAsciiCaseOnly) {
  // The expected answers fold ASCII case only, so \xc9 and \xe9 stay distinct bytes. A name must
  // equal a whole entry, not a prefix or a path, and is cut at an embedded NUL.
  const std::vector<std::string> list = {"notepad.exe", "NOTEPAD.EXE", "caf\xc9.exe", "a b"};
  struct Case {
    std::string name;
    bool found;
  } cases[] = {
      {"notepad.exe", true},
      {"Notepad.Exe", true},
      {"notepad", false},
      {"notepad.ex", false},
      {"caf\xc9.exe", true},
      {"caf\xe9.exe", false},
      {"CAF\xc9.EXE", true},
      {"a b", true},
      {"", false},
      {"a b\0c"s, true},
      {"dir\\notepad.exe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessListHas(list, c.name), c.found) << c.name;

  testing::FakeSystem system;
  system.processes = list;
  EXPECT_TRUE(IsProcessRunning(system, "NOTEPAD.exe"));
  // With the list unavailable, RunningProcesses fails and IsProcessRunning reports false rather
  // than throwing.
  system.process_list_available = false;
  EXPECT_FALSE(IsProcessRunning(system, "NOTEPAD.exe"));
}

}  // namespace
}  // namespace pollwick
