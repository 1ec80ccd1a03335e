// The install and uninstall runs of the real executable into a temporary root directory,
// and the installed agent run as the unit would run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "build_config.h"
#include "e2e_support.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"

namespace pollwick::e2e {
namespace {

namespace fs = std::filesystem;

// Path of the built agent executable, taken from the build configuration; every Run starts it.
constexpr char kAgent[] = POLLWICK_AGENT_EXE;
constexpr char kVersion[] = POLLWICK_EXPECTED_VERSION;
constexpr char kReady[] = "Pollwick is now responding to queries.";
// Upper bound on how long each Run waits for the executable to end.
constexpr milliseconds kRunWait(10000);

// exit_code is whatever Wait returned; an empty optional compares unequal to 0 or 1, so a run that
// never reports a code fails those checks.
struct RunResult {
  std::optional<int> exit_code;
  std::string out, err;
};

// Every entry below `directory` with its mode and, for files, content: equal listings mean
// nothing was changed.
std::string Listing(const fs::path& directory) {
  std::string listing;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    struct stat info;
    // lstat reports a symlink as itself rather than its target, so a link is listed but not
    // followed.
    lstat(entry.path().c_str(), &info);
    listing += entry.path().string() + " " + std::to_string(info.st_mode) + " " +
               std::to_string(info.st_uid) + "\n";
    // Only regular files get their content appended, so a change to any file's content, mode or
    // owner changes the listing. Comparisons assume the same tree is walked in the same order both
    // times.
    if (S_ISREG(info.st_mode)) listing += ReadFile(entry.path()) + "\n";
  }
  return listing;
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  // Keeps only the permission and set-id bits, e.g. 0100644 becomes 0644; a missing path gives 0.
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class LinuxInstallTest : public ::testing::Test {
 protected:
  // Builds a fake root holding etc/hosts and an unrelated unit, so tests can prove install and
  // uninstall leave them alone.
  void SetUp() override {
    root_ = dir_.Path() / "root";
    fs::create_directories(root_ / "etc/systemd/system");
    std::ofstream(root_ / "etc/hosts") << "127.0.0.1 localhost\n";
    std::ofstream(root_ / "etc/systemd/system/other.service") << "[Service]\n";
    unit_ = root_ / "etc/systemd/system/pollwick.service";
    config_ = root_ / "etc/pollwick/pollwick.conf";
    events_ = dir_.File("events.jsonl");
  }

  // Runs the executable with `args` (and POLLWICK_ROOT=`root_` when `root_from_environment`,
  // else --root) and waits for it to end.
  RunResult Run(std::vector<std::string> args, bool root_from_environment = false) {
    ChildProcess::Options options;
    options.argv = {kAgent, "--events", "file:" + events_};
    if (root_from_environment) {
      options.environment = {"POLLWICK_ROOT=" + root_.string()};
    } else {
      options.argv.insert(options.argv.end(), {"--root", root_.string()});
      // Without this an inherited POLLWICK_ROOT could be set alongside --root.
      options.unset_variables = {"POLLWICK_ROOT"};
    }
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const std::string out = dir_.File("out"), err = dir_.File("err");
    // Removing the old capture files keeps one Run's output from showing up in the next.
    fs::remove(out);
    fs::remove(err);
    options.stdout_path = out;
    options.stderr_path = err;
    ChildProcess run(options);
    RunResult result{run.Wait(kRunWait), "", ""};
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }

  std::vector<std::string> EventMessages() const {
    std::vector<std::string> messages;
    for (const Event& event : ReadEvents(events_)) {
      // Every event must be at information level; the message is printed when one is not.
      EXPECT_EQ(event.level, "information") << event.message;
      messages.push_back(event.message);
    }
    return messages;
  }

  // The line the executable prints after writing the unit, because it was installed under a root
  // directory and not enabled.
  std::string NotEnabledLine() const {
    return "The unit " + unit_.string() +
           " was written but not enabled: it was installed under the root directory " +
           root_.string() + "\n";
  }

  TempDir dir_;
  fs::path root_, unit_, config_;
  std::string events_;
};

TEST_F(LinuxInstallTest, InstallsOnceAndUninstallsExactlyWhatItInstalled) {
  // Snapshot of everything install must not touch, compared again after uninstall.
  const std::string untouched = ReadFile(root_ / "etc/hosts") + Listing(root_ / "etc/systemd");

  RunResult run = Run({"/install"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, NotEnabledLine() + "Service installed successfully\n");
  EXPECT_EQ(run.err, "");

  const std::string unit = ReadFile(unit_);
  EXPECT_EQ(ModeOf(unit_), 0644u);
  // Both the executable and the root directory must appear quoted in ExecStart, with --root.
  EXPECT_NE(
      unit.find("\nExecStart=\"" + std::string(kAgent) + "\" --root \"" + root_.string() + "\"\n"),
      std::string::npos)
      << unit;
  for (const char* line : {"\nType=notify\n", "\nRestart=on-failure\n", "\nLimitNOFILE=1024\n",
                           "\nWantedBy=multi-user.target\n", "\nDescription=Skyglass NT agent\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(ReadFile(config_),
            std::string("[Params]\nport=1248\npassword=") + kDefaultPassword + "\n");
  EXPECT_EQ(ModeOf(config_), 0600u);
  // The config holds the password, so the file is 0600 while its directory stays 0755.
  EXPECT_EQ(ModeOf(config_.parent_path()), 0755u);
  struct stat info;
  ASSERT_EQ(stat(config_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(EventMessages(), std::vector<std::string>{"Pollwick installed"});

  // A second install fails, also silent, and changes nothing.
  const std::string installed = Listing(root_);
  // Dash prefix, upper case and the root from the environment: switch parsing must accept all of
  // these.
  run = Run({"-INSTALL", "-silent"}, /*root_from_environment=*/true);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Service \"Skyglass NT agent\" failed to install with error: \"System Error.  Code: "
            "17.\r\nThe specified service already exists.\"\n");
  // The failed install must leave every mode, owner and byte under the root as it was.
  EXPECT_EQ(Listing(root_), installed);
  EXPECT_EQ(EventMessages().size(), 1u);

  run = Run({"/uninstall"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Service uninstalled successfully\n");
  EXPECT_EQ(run.err, "");
  // symlink_status also catches a dangling link, which plain exists would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(unit_)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "etc/pollwick")));
  EXPECT_EQ(ReadFile(root_ / "etc/hosts") + Listing(root_ / "etc/systemd"), untouched);
  // The double space in the uninstall message is expected exactly as written.
  EXPECT_EQ(EventMessages(),
            (std::vector<std::string>{"Pollwick installed", std::string("Pollwick  ") + kVersion +
                                                                " has been uninstalled"}));

  run = Run({"/Uninstall", "/silent"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Service \"Skyglass NT agent\" failed to uninstall with error: \"System Error.  Code: "
            "2.\r\nThe specified service does not exist as an installed service.\"\n");
  EXPECT_EQ(EventMessages().size(), 2u);

  // Silent runs that work print nothing but the note that the unit is not enabled.
  run = Run({"-install", "-SILENT"}, /*root_from_environment=*/true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, NotEnabledLine());
  run = Run({"-uninstall", "-silent"}, /*root_from_environment=*/true);
  EXPECT_EQ(run.exit_code, 0);
  // A silent uninstall that works prints nothing on either stream.
  EXPECT_EQ(run.out + run.err, "");
}

TEST_F(LinuxInstallTest, AnExistingConfigIsKeptAndAMissingOneKeepsTheDirectory) {
  fs::create_directories(config_.parent_path());
  std::ofstream(config_) << "[Params]\nport=77\n";  // no password: still left as it is
  // A mode other than the default 0600, to show install keeps it.
  chmod(config_.c_str(), 0640);
  RunResult run = Run({"/install", "/silent"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(config_), "[Params]\nport=77\n");
  EXPECT_EQ(ModeOf(config_), 0640u);
  EXPECT_EQ(EventMessages(), std::vector<std::string>{"Pollwick installed"});

  // Without the config file the uninstall leaves the directory and what is in it.
  fs::remove(config_);
  // A file of the administrator's own, which must survive the uninstall.
  std::ofstream(root_ / "etc/pollwick/notes") << "mine";
  run = Run({"/uninstall"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(fs::exists(unit_));
  EXPECT_EQ(ReadFile(root_ / "etc/pollwick/notes"), "mine");
  // The uninstall event comes last, after the earlier install event.
  EXPECT_EQ(EventMessages().back(), std::string("Pollwick  ") + kVersion + " has been uninstalled");
}

TEST_F(LinuxInstallTest, AnUnusableUnitDirectoryIsAnApplicationError) {
  fs::remove_all(root_ / "etc/systemd");
  // A regular file where etc/systemd should be makes etc/systemd/system unusable for both actions.
  std::ofstream(root_ / "etc/systemd") << "not a directory";
  const std::string before = Listing(root_);
  for (const char* action : {"/install", "/uninstall"}) {
    const RunResult run = Run({action, "/silent"});
    EXPECT_EQ(run.exit_code, 1) << action;
    EXPECT_EQ(run.out, "") << action;
    // The path and the reason, no code address.
    EXPECT_EQ(run.err, "Exception EOSError in module pollwick.\nSystem Error.  Code: 20.\r\n" +
                           (root_ / "etc/systemd/system").string() + ": Not a directory.\n")
        << run.err;
  }
  // Neither failed action may change the tree or write an event.
  EXPECT_EQ(Listing(root_), before);
  EXPECT_EQ(EventMessages(), std::vector<std::string>{});
}

// The installed agent, run as the unit runs it: with --root, and with the unit's capability
// bounding set and no new privileges. Every command still answers; a process of another user
// is recognised by its executable only with CAP_SYS_PTRACE.
class InstalledAgentTest : public LinuxInstallTest {
 protected:
  // "CAP_A CAP_B" from the unit → "-all,+a,+b" for setpriv.
  static std::string BoundingSetOf(const std::string& unit, size_t* count) {
    // With no match, match[1] is empty, so count stays 0 and the caller's ASSERT_GT stops the
    // test. Example: "CAP_NET_BIND_SERVICE CAP_SYS_PTRACE" gives
    // "-all,+net_bind_service,+sys_ptrace" with count 2.
    std::smatch match;
    EXPECT_TRUE(std::regex_search(unit, match, std::regex("\nCapabilityBoundingSet=([^\n]*)\n")));
    std::istringstream names(match[1].str());
    std::string setting = "-all";
    *count = 0;
    for (std::string name; names >> name; ++*count) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      setting += ",+" + name.substr(name.starts_with("cap_") ? 4 : 0);
    }
    return setting;
  }

  // A free port below 1024 when there is one (the unit must allow binding it), else any.
  static uint16_t PortForAgent() {
    // Tries the 34 ports from 1023 down to 990, so a port that needs a bind capability is used
    // when one is free.
    for (uint16_t port = 1023; port >= 990; --port) {
      if (PortIsFree(port)) return port;
    }
    return FreeLoopbackPort();
  }

  static uint64_t StatusMask(pid_t pid, const std::string& field) {
    // Reads a hexadecimal capability mask such as CapBnd from /proc/<pid>/status. A missing field
    // returns all 64 bits set, which fails the popcount check.
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field + ":"))
        return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    return ~uint64_t{0};
  }
};

TEST_F(InstalledAgentTest, EveryCommandAnswersUnderTheUnitsCapabilities) {
  // Setting a bounding set and switching to user 65534 both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a capability bounding set";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";

  RunResult run = Run({"/install", "/silent"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  size_t capability_count = 0;
  const std::string bounding_set = BoundingSetOf(ReadFile(unit_), &capability_count);
  ASSERT_GT(capability_count, 0u);

  // The administrator's one edit: a port free on this machine. The password stays the default.
  const uint16_t port = PortForAgent();
  std::string config = ReadFile(config_);
  // 9 is the length of "port=1248", so only the port value is replaced.
  config.replace(config.find("port=1248"), 9, "port=" + std::to_string(port));
  std::ofstream(config_) << config;

  // A private bus with a systemd double reporting the unit as running, so the service query is
  // answered without the host's systemd.
  platform::testing::PrivateBus bus;
  platform::testing::SystemdManagerDouble systemd(bus.Address());
  systemd.SetUnit("pollwick-e2e.service", {"loaded", "active", "running"});

  // A process of another user whose name is longer than the kernel's 15-byte command name.
  chmod(dir_.Path().c_str(), 0755);
  const std::string sleeper_name = "pollwick-e2e-long-sleeper";
  const std::string sleeper_path = dir_.File(sleeper_name);
  fs::copy_file("/bin/sleep", sleeper_path);
  chmod(sleeper_path.c_str(), 0755);
  ChildProcess::Options sleeper_options;
  // setpriv runs the sleeper as user and group 65534, a process of another user.
  sleeper_options.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                          "--clear-groups",   sleeper_path,    "60"};
  ChildProcess sleeper(sleeper_options);
  // comm is cut to 15 bytes ("pollwick-e2e-lo"), so only the prefix is checked. Matching the full
  // name needs the executable path, which needs CAP_SYS_PTRACE.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadFile("/proc/" + std::to_string(sleeper.Pid()) + "/comm")
            .starts_with("pollwick-e2e");
      },
      milliseconds(5000)));

  const std::string password = kDefaultPassword;
  // First run with the unit's exact bounding set, then the same set minus sys_ptrace.
  for (const bool with_ptrace : {true, false}) {
    SCOPED_TRACE(with_ptrace ? "the unit's bounding set" : "without CAP_SYS_PTRACE");
    const std::string agent_events = dir_.File(with_ptrace ? "agent1.jsonl" : "agent2.jsonl");
    ChildProcess::Options options;
    // --no-new-privs plus the bounding set reproduce what the unit applies to the agent.
    options.argv = {"/usr/bin/setpriv",
                    "--bounding-set",
                    bounding_set + (with_ptrace ? "" : ",-sys_ptrace"),
                    "--no-new-privs",
                    kAgent,
                    "--root",
                    root_.string(),
                    "--events",
                    "file:" + agent_events,
                    "--start-delay",
                    "200",
                    "--interval",
                    "200"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()};
    // Clearing NOTIFY_SOCKET keeps an inherited notify socket away from the agent.
    options.unset_variables = {"NOTIFY_SOCKET", "POLLWICK_ROOT"};
    options.stderr_path = dir_.File("agent-stderr");
    ChildProcess agent(options);
    ASSERT_TRUE(WaitForEvent(agent_events, kReady, milliseconds(10000)))
        << ReadFile(agent_events) << ReadFile(dir_.File("agent-stderr"));

    const uint64_t bounding = StatusMask(agent.Pid(), "CapBnd");
    // With 3 capabilities in the unit this expects 3 bits, or 2 when sys_ptrace was removed.
    EXPECT_EQ(std::popcount(bounding), static_cast<int>(capability_count) - !with_ptrace);
    // Running as root, the effective set must equal the bounding set, so no capability is lost or
    // gained.
    EXPECT_EQ(StatusMask(agent.Pid(), "CapEff"), bounding);

    std::optional<TcpClient> client = TcpClient::Connect(port, milliseconds(2000));
    ASSERT_TRUE(client);
    // Every request is the password, "&", then the command and its arguments.
    auto ask = [&](const std::string& request) { return client->Ask(password + "&" + request); };
    EXPECT_EQ(ask("1"), kVersion);
    std::string load;
    // The load reply is retried for up to 3 s until it is numeric.
    EXPECT_TRUE(WaitUntil(
        [&] {
          load = ask("2&1");
          return std::regex_match(load, std::regex("[0-9]+"));
        },
        milliseconds(3000)))
        << load;
    EXPECT_TRUE(std::regex_match(ask("3"), std::regex("[0-9]+")));
    EXPECT_TRUE(std::regex_match(ask("4&C"), std::regex("[1-9][0-9]*&[1-9][0-9]*")));
    EXPECT_EQ(ask("5&&pollwick-e2e"), "0&All services are running");
    // Without CAP_SYS_PTRACE the other user's process is not recognised by its executable, so it
    // is reported as not running.
    EXPECT_EQ(ask("6&&" + sleeper_name), with_ptrace ? "0&All processes are running"
                                                     : "2& " + sleeper_name + ": not running ");
    EXPECT_TRUE(std::regex_match(ask("7"), std::regex("[1-9][0-9]*&[1-9][0-9]*")));
    // Uptime must come back with exactly five decimal places.
    EXPECT_TRUE(
        std::regex_match(ask("8&\\System\\System Up Time"), std::regex("[0-9]+\\.[0-9]{5}")));
  }
}

}  // namespace
}  // namespace pollwick::e2e
