/*
 * Tests UnitFileText in two ways: by the exact ExecStart line it writes for paths with spaces,
 * specifiers, dollars, non-ASCII and control bytes, and by the EINVAL error it raises for
 * executable paths it refuses. The last test hands the written unit to systemd itself, through
 * systemd-analyze verify and the manager's --test dump run via RunShell. It then compares the
 * parsed command line and settings, and it is skipped where systemd is not installed.
 */
#include "platform/linux/systemd_unit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/errors.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

namespace fs = std::filesystem;

// Returns the single ExecStart line, or "" when there is none; a second one fails the test and
// replaces the first.
std::string ExecStartLine(const std::string& unit) {
  std::istringstream lines(unit);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ExecStart=")) {
      EXPECT_TRUE(found.empty()) << "two ExecStart lines";
      found = line;
    }
  }
  return found;
}

TEST(SystemdUnitTest, QuotesTheCommandLine) {
  const struct {
    std::string executable, root, exec_start;
  } cases[] = {
      {"/usr/sbin/pollwick", "/", R"(ExecStart="/usr/sbin/pollwick")"},
      {"/opt/my agent/pollwick", "/", R"(ExecStart="/opt/my agent/pollwick")"},
      // "%" starts a specifier everywhere; "$" is expanded only in arguments.
      {"/opt/100%/a$b/pollwick", "/tmp/r$HOME%n",
       R"(ExecStart="/opt/100%%/a$b/pollwick" --root "/tmp/r$$HOME%%n")"},
      {"/opt/caf\xc3\xa9/pollwick", "/srv/caf\xc3\xa9",
       R"(ExecStart="/opt/caf\xc3\xa9/pollwick" --root "/srv/caf\xc3\xa9")"},
      {"/usr/bin/pollwick", "/tmp/a \"b\" \\c\td\ne;",
       R"(ExecStart="/usr/bin/pollwick" --root "/tmp/a \"b\" \\c\x09d\x0ae;")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecStartLine(UnitFileText(c.executable, c.root)), c.exec_start) << c.root;
  }
}

TEST(SystemdUnitTest, RefusesExecutablePathsSystemdRejects) {
  for (const std::string executable :
       {"/opt/a\"b/pollwick", "/opt/a'b/pollwick", "/opt/a\\b/pollwick", "/opt/a\nb/pollwick",
        "/opt/a\tb/pollwick", "/opt/a\x7f/pollwick", "pollwick"}) {
    try {
      UnitFileText(executable, "/");
      ADD_FAILURE() << "accepted " << executable;
    } catch (const EOSError& error) {
      // Code 22 is EINVAL, the errno CheckExecutablePath raises.
      EXPECT_NE(std::string(error.what()).find("System Error.  Code: 22.\r\n"), std::string::npos)
          << error.what();
    }
  }
}

// Runs `command` through the shell with its output in `*output`; the exit status.
int RunShell(const std::string& command, std::string* output) {
  output->clear();
  // 2>&1 so whatever the command prints on stderr is captured too.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  const int status = pclose(pipe);
  // -1 stands for both a failed popen and a command ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // Each single quote becomes '\'': close the quote, an escaped quote, reopen.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string SystemdBinary() {
  for (const char* path : {"/usr/lib/systemd/systemd", "/lib/systemd/systemd"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// The lines of systemd's own dump of pollwick.service, loaded from `unit_directory` by the
// manager in test mode (which refuses to run as root, so root runs it as nobody).
std::string SystemdDumpOfUnit(const std::string& unit_directory) {
  std::string command =
      "env SYSTEMD_LOG_TARGET=console SYSTEMD_UNIT_PATH=" + ShellQuoted(unit_directory) +
      ": timeout 30 " + SystemdBinary() + " --test --system --unit=pollwick.service --no-pager";
  // setpriv switches both the user and group ids and clears supplementary groups before systemd
  // starts.
  if (geteuid() == 0) command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command;
  std::string output;
  EXPECT_EQ(RunShell(command, &output), 0) << output;
  const size_t begin = output.find("-> Unit pollwick.service:");
  if (begin == std::string::npos) return "";
  // The block runs to the next unit header or, with none, to the end of the output.
  const size_t end = output.find("-> Unit ", begin + 1);
  return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// systemd itself reads the unit back: no warnings, the executable found, every option
// understood, and the arguments it would pass to the agent.
TEST(SystemdUnitTest, SystemdReadsTheUnitAsMeant) {
  std::string output;
  if (RunShell("systemd-analyze --version", &output) != 0 || SystemdBinary().empty()) {
    GTEST_SKIP() << "systemd is not installed";
  }
  // As root the dump needs setpriv to leave root, so its absence skips the test.
  if (geteuid() == 0 && RunShell("setpriv --version", &output) != 0) GTEST_SKIP() << "no setpriv";

  const pollwick::testing::TempDir temp("pollwick-unit");
  const std::string base = temp.Path().string();
  // The unprivileged manager must traverse the temporary tree to read the unit and find the
  // executable.
  chmod(base.c_str(), 0755);  // the manager in test mode may run as nobody
  const struct {
    std::string directory, root;
    std::string command_line;  // as the dump shows it, quoted where needed; "@" the base
  } cases[] = {
      {"plain", "/", "@/plain/pollwick"},
      {"a b$c%d\xc3\xa9", "/r \"q\" \\ $HOME %n \t\n\xc3\xa9",
       "\"@/a b\\$c%d\xc3\xa9/pollwick\" --root \"/r \\\"q\\\" \\\\ \\$\\$HOME %n "
       "\\t\\n\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    const std::string executable = base + "/" + c.directory + "/pollwick";
    // &c - cases is the case's index, giving units-0 and units-1, so each case loads only its own
    // unit.
    const std::string units = base + "/units-" + std::to_string(&c - cases);
    fs::create_directories(fs::path(executable).parent_path());
    fs::create_directories(units);
    // A stub script made executable below, so systemd finds a runnable file at the path.
    std::ofstream(executable) << "#!/bin/sh\n";
    chmod(executable.c_str(), 0755);
    std::ofstream(units + "/pollwick.service") << UnitFileText(executable, c.root);

    EXPECT_EQ(
        RunShell("systemd-analyze verify --man=no " + ShellQuoted(units + "/pollwick.service"),
                 &output),
        0);  // the manual page that Documentation= names comes with the package
    // verify must print nothing: any warning about an option or the path fails the case.
    EXPECT_EQ(output, "") << c.directory;

    const std::string dump = SystemdDumpOfUnit(units);
    std::string expected_line = c.command_line;
    // "@" stands for the temporary base directory, unknown when the cases are written.
    expected_line.replace(expected_line.find('@'), 1, base);
    EXPECT_NE(dump.find("Command Line: " + expected_line + "\n"), std::string::npos) << dump;
    for (const char* setting :
         {"Type: notify", "Restart: on-failure", "RestartSec: 5s", "ProtectSystem: strict",
          "ProtectHome: read-only", "PrivateTmp: yes", "PrivateDevices: yes",
          "ProtectKernelTunables: yes", "ProtectClock: yes", "MemoryDenyWriteExecute: yes",
          "LockPersonality: yes", "RestrictRealtime: yes",
          "CapabilityBoundingSet: cap_dac_read_search cap_net_bind_service cap_sys_ptrace",
          "ProtectProc: default", "ProcSubset: all", "PrivateNetwork: no", "DynamicUser: no",
          "ProtectHostname: no", "UMask: 0077",
          "SystemCallErrorNumber: EPERM"}) {
      // A tab before and a newline after, so a setting cannot match as the prefix of a longer
      // value.
      EXPECT_NE(dump.find(std::string("\t") + setting + "\n"), std::string::npos) << setting;
    }
  }
}

}  // namespace
}  // namespace pollwick::platform
