/*
 * Checks the replies of the service and process status commands against a fake system whose
 * service states and process list each test sets, and counts how often the fake is asked. The case
 * tables fix where the option slot sits, how SHOWALL is matched, how names with NULs or odd bytes
 * are asked, and which reply code each mix of states gives.
 */
#include "service/status_reports.h"

#include <gtest/gtest.h>

#include "testing/fake_system.h"

namespace pollwick {
namespace {

using namespace std::string_literals;

// Builds a TArgv from a brace list of fields, for calls that take the request directly rather than
// from a case table.
TArgv Request(std::initializer_list<std::string> fields) { return TArgv(fields); }

TEST(StatusReportsTest, ServiceReports) {
  testing::FakeSystem system;
  // In the replies below, 4 shows as Started, 1 as Stopped, and 7, 2 and names the fake does not
  // hold as Unknown.
  system.services = {{"Alpha", 4}, {"Beta", 1}, {"Gamma", 7}, {"Delta", 2}};
  // Field 2 counts as SHOWALL in any letter case and up to its first NUL, but not with spaces
  // around it. "Alpha\0junk" is asked as "Alpha", while "Alpha\r\n" is asked whole and comes back
  // Unknown.
  struct Case {
    TArgv argv;
    std::string reply;
  } cases[] = {
      {{"pw", "5"}, "-1&No service to check"},
      {{"pw", "5", "Alpha"}, "-1&No service to check"},  // a lone name is the option slot
      {{"pw", "5", "", "Alpha"}, "0&All services are running"},
      {{"pw", "5", "SHOWALL", "Alpha"}, "0& Alpha: Started "},
      {{"pw", "5", "Beta", "Alpha"}, "0&All services are running"},
      {{"pw", "5", "", "Alpha", "Beta"}, "2& Beta: Stopped "},
      {{"pw", "5", "showall", "Alpha", "Beta"}, "2& Alpha: Started - Beta: Stopped "},
      {{"pw", "5", "ShowAll\0x"s, "Alpha"}, "0& Alpha: Started "},
      {{"pw", "5", " SHOWALL", "Alpha"}, "0&All services are running"},
      {{"pw", "5", "SHOWALL ", "Alpha"}, "0&All services are running"},
      {{"pw", "5", "", "Gamma"}, "1& Gamma: Unknown "},
      {{"pw", "5", "", "Gamma", "Beta", "Delta"},
       "2& Gamma: Unknown - Beta: Stopped - Delta: Unknown "},
      {{"pw", "5", "", "Beta", "Beta"}, "2& Beta: Stopped - Beta: Stopped "},
      {{"pw", "5", "", ""}, "1& : Unknown "},
      {{"pw", "5", "", "Alpha\r\n"}, "1& Alpha\r\n: Unknown "},
      {{"pw", "5", "", "Alpha\0junk"s}, "0&All services are running"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckServices(c.argv, system), c.reply) << c.argv.size() << " " << c.reply;
  }
}

TEST(StatusReportsTest, EachServiceIsAskedOnceInRequestOrder) {
  testing::FakeSystem system;
  system.services = {{"b", 1}};
  // "a\0z" is asked as "a", so the fake records "a" twice: there is one query per name, in field
  // order, and repeats are not merged.
  CheckServices(Request({"pw", "5", "", "a", "b", "a\0z"s}), system);
  EXPECT_EQ(system.service_queries, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(StatusReportsTest, ProcessReports) {
  testing::FakeSystem system;
  // Matching ignores ASCII case but needs the whole name. "SSHD" therefore answers "sshd", while
  // "bas" and "/usr/bin/bash" match nothing.
  system.processes = {"System Idle Process", "init", "SSHD", "bash", "bash"};
  struct Case {
    TArgv argv;
    std::string reply;
  } cases[] = {
      {{"pw", "6", "x"}, "-1&No process to check"},
      {{"pw", "6", "", "sshd", "BASH"}, "0&All processes are running"},
      {{"pw", "6", "SHOWALL", "sshd", "nginx", "init"},
       "2& sshd: Running - nginx: not running - init: Running "},
      {{"pw", "6", "", "nginx", "nginx"}, "2& nginx: not running - nginx: not running "},
      {{"pw", "6", "", "bas"}, "2& bas: not running "},
      {{"pw", "6", "", "/usr/bin/bash"}, "2& /usr/bin/bash: not running "},
      {{"pw", "6", "", "system idle process"}, "0&All processes are running"},
  };
  for (const Case& c : cases) {
    // The count is reset for each case. A report with at least one name (size > 3) scans once, and
    // a report with none never scans.
    system.process_scans = 0;
    EXPECT_EQ(CheckProcesses(c.argv, system), c.reply) << c.reply;
    EXPECT_EQ(system.process_scans, c.argv.size() > 3 ? 1 : 0) << "one scan per report";
  }
  // When the fake cannot give a process list, every name reads as not running.
  system.process_list_available = false;
  EXPECT_EQ(CheckProcesses(Request({"pw", "6", "", "init"}), system), "2& init: not running ");
}

}  // namespace
}  // namespace pollwick
