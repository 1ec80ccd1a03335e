// The Linux agent as systemd runs it, driven from outside: a config file, the JSON event
// file, signals, and requests over 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "linux_agent_fixture.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"

namespace pollwick::e2e {
namespace {

// Accepts only text that is wholly a decimal integer: empty text, a trailing newline, letters, or
// a leading '+' or space give nullopt.
std::optional<int64_t> ToInt64(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The file starts with the seconds since boot; stod stops at the space before the idle time.
double ProcUptimeSeconds() { return std::stod(ReadFile("/proc/uptime")); }

// A /proc/meminfo figure in bytes.
int64_t MeminfoBytes(const std::string& name) {
  // Each line is a name with a colon, a count of kilobytes and usually the unit; e.g. CommitLimit:
  // 8000000 kB gives 8192000000. A name that is not found gives -1.
  std::istringstream lines(ReadFile("/proc/meminfo"));
  for (std::string key, unit; lines >> key;) {
    int64_t kilobytes = 0;
    lines >> kilobytes;
    std::getline(lines, unit);
    if (key == name + ":") return kilobytes * 1024;
  }
  return -1;
}

TEST_F(LinuxAgentTest, ListensFromTheFirstTickAndAnswersLiveValues) {
  auto agent = StartAgent();
  const std::string started_prefix = std::string("Pollwick ") + kVersion + " has started.";
  const std::optional<Event> started = WaitForEvent(
      events_, [&](const Event& e) { return e.message.starts_with(started_prefix); }, kEventWait);
  ASSERT_TRUE(started) << Diagnostics();

  // Before the first tick nothing listens.
  int error = 0;
  // Wall-clock milliseconds, comparable with the event timestamps, taken just before the connect
  // attempt.
  const int64_t attempt_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A connect can succeed only after the first tick, which comes the start delay after the started
  // event (50 ms slack); otherwise it must be refused with ECONNREFUSED, not time out.
  if (TcpClient::Connect(port_, milliseconds(1000), &error)) {
    EXPECT_GE(attempt_ms - EventTimeMs(*started), kStartDelayMs - 50)
        << "connected before the first tick";
  } else {
    EXPECT_EQ(error, ECONNREFUSED);
  }

  const std::optional<Event> ready = WaitReady();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->level, "information");
  EXPECT_EQ(ready->source, "Pollwick");
  // The ready event follows the first tick: at least the start delay after started, less 50 ms
  // slack, and within 5 s.
  const int64_t delay = EventTimeMs(*ready) - EventTimeMs(*started);
  EXPECT_GE(delay, kStartDelayMs - 50);
  EXPECT_LT(delay, 5000);

  // Several requests on one connection, each answered as it comes.
  std::optional<TcpClient> client = TcpClient::Connect(port_, milliseconds(2000));
  ASSERT_TRUE(client);
  EXPECT_EQ(Ask(*client, "1"), kVersion);
  // A request is password, '&' and the command; a wrong password is answered with an error and the
  // connection stays usable, as the later requests on it show.
  EXPECT_EQ(client->Ask("wrong&1"), "ERROR:Wrong password");

  const std::optional<int64_t> uptime = ToInt64(Ask(*client, "3"));
  ASSERT_TRUE(uptime);
  // Command 3 answers whole seconds of uptime; 3 s of tolerance covers rounding and the time
  // between the two reads.
  EXPECT_NEAR(static_cast<double>(*uptime), ProcUptimeSeconds(), 3.0);

  const std::string memory = Ask(*client, "7");
  const size_t amp = memory.find('&');
  ASSERT_NE(amp, std::string::npos) << memory;
  // Command 7 answers limit&committed in bytes, and each side must be a whole integer.
  const std::optional<int64_t> limit = ToInt64(std::string_view(memory).substr(0, amp));
  const std::optional<int64_t> committed = ToInt64(std::string_view(memory).substr(amp + 1));
  ASSERT_TRUE(limit && committed) << memory;
  const double gib = 1024.0 * 1024 * 1024;
  // Compared in GiB: the commit limit barely moves, while committed memory changes with the
  // system, hence the wider 0.5 margin.
  EXPECT_NEAR(*limit / gib, MeminfoBytes("CommitLimit") / gib, 0.05);
  EXPECT_NEAR(*committed / gib, MeminfoBytes("Committed_AS") / gib, 0.5);

  // The CPU average needs two collections; with a 200 ms interval that is soon.
  std::string load;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Asked again every 20 ms until the reply is an integer; before the second collection it
        // is not.
        load = Ask(*client, "2&1");
        return ToInt64(load).has_value();
      },
      milliseconds(3000)))
      << load;
  // The value_or defaults lie outside 0 to 100, so a reply that is not a number fails both checks.
  EXPECT_GE(ToInt64(load).value_or(-1), 0);
  EXPECT_LE(ToInt64(load).value_or(101), 100);
  EXPECT_EQ(Ask(*client, "1"), kVersion);  // the connection is still open
  EXPECT_TRUE(agent->Running());
}

TEST_F(LinuxAgentTest, EachReadIsOneRequest) {
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  std::optional<TcpClient> client = TcpClient::Connect(port_, milliseconds(2000));
  ASSERT_TRUE(client);

  // Two pieces with a pause between them are two requests with two replies; read as one,
  // they would have been command 1.
  ASSERT_TRUE(client->Send(password_ + "&"));
  // The password and '&' alone name no command.
  EXPECT_EQ(client->Receive(milliseconds(3000)), "ERROR:Unknown request number");
  ASSERT_TRUE(client->Send("1"));
  // The lone 1 arrives as a request of its own and is rejected with the password error.
  EXPECT_EQ(client->Receive(milliseconds(3000)), "ERROR:Wrong password");

  // A client that ends its sending side after the request still gets the reply.
  std::optional<TcpClient> closing = TcpClient::Connect(port_, milliseconds(2000));
  ASSERT_TRUE(closing);
  ASSERT_TRUE(closing->Send(password_ + "&1"));
  // Only the sending side is closed, so the reply can still be read.
  closing->ShutdownWrite();
  EXPECT_EQ(closing->Receive(milliseconds(3000)), kVersion);
}

TEST_F(LinuxAgentTest, SigtermRunsTheStopSequence) {
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(milliseconds(5000)), 0);
  const std::optional<Event> stopped = WaitForEvent(events_, "Pollwick has stopped", kEventWait);
  ASSERT_TRUE(stopped) << Diagnostics();
  EXPECT_EQ(stopped->level, "information");
  EXPECT_EQ(stopped->id, 0x40020001u);
  // The standing query was open, so closing it reports nothing.
  EXPECT_FALSE(WaitForEvent(
      events_, [](const Event& e) { return e.message.find("Close standard") != e.message.npos; },
      milliseconds(0)))
      << Diagnostics();
}

// A service query held up by the systemd manager holds up no other client; a stop while its
// reply is pending closes that connection and ends the agent as usual.
TEST_F(LinuxAgentTest, AServiceQueryWaitingOnTheBusHoldsUpNoOtherClient) {
  // A bus of the test's own with a systemd manager double that never answers LoadUnit; the agent
  // reaches it through DBUS_SYSTEM_BUS_ADDRESS.
  platform::testing::PrivateBus bus;
  platform::testing::SystemdManagerDouble manager(bus.Address());
  manager.SetLoadUnitReply(platform::testing::SystemdManagerDouble::LoadUnitReply::kNever);
  auto agent = StartAgent(std::nullopt, std::nullopt, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()});
  ASSERT_TRUE(WaitReady());
  std::optional<TcpClient> waiting = TcpClient::Connect(port_, milliseconds(5000));
  std::optional<TcpClient> other = TcpClient::Connect(port_, milliseconds(5000));
  ASSERT_TRUE(waiting && other);

  // Command 5 with an empty field and two unit names; its reply waits on the double while the
  // other client is served.
  ASSERT_TRUE(waiting->Send(password_ + "&5&&sshd&cron"));
  EXPECT_EQ(Ask(*other, "1"), kVersion);
  EXPECT_FALSE(Ask(*other, "3").empty());
  // Nothing within 100 ms shows the query is still pending.
  EXPECT_EQ(waiting->Receive(milliseconds(100)), "");
  // Unanswered within the query budget: no state.
  EXPECT_EQ(waiting->Receive(milliseconds(5000)), "1& sshd: Unknown - cron: Unknown ");

  ASSERT_TRUE(waiting->Send(password_ + "&5&&sshd"));
  // Polls up to 100 times 50 ms (5 s) until the double has seen the second query's
  // ListUnitsByNames call, so the stop comes while that reply is pending.
  for (int i = 0; i < 100 && manager.ListUnitsByNamesCalls().size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(manager.ListUnitsByNamesCalls().size(), 2u) << Diagnostics();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(milliseconds(5000)), 0);
  // The pending query gets no reply; Receive sees the close and sets PeerClosed.
  EXPECT_EQ(waiting->Receive(milliseconds(1000)), "");
  EXPECT_TRUE(waiting->PeerClosed());
}

// Every failed start says why: in a second error event and on standard error.
TEST_F(LinuxAgentTest, AFailedStartNamesItsCause) {
  const std::string directory = dir_.File("conf.d");
  // The directory passed as the config file gives the read-error case.
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  struct Case {
    std::string config;  // a file's content, or "" for the directory
    std::string cause;
  } cases[] = {
      {"[Params]\nport=abc\npassword=x\n", "Invalid data type for 'port'"},
      {"[Params]\nport=0\npassword=x\n", "Invalid port 0: it must be 1 to 65535"},
      {"[Params]\nport=70000\npassword=x\n", "Invalid port 70000: it must be 1 to 65535"},
      {"[Params]\nport=-1\npassword=x\n", "Invalid port -1: it must be 1 to 65535"},
      {std::string("\x7f"
                   "ELF\0\x01\xff\xfe",
                   8),
       "Failed to get data for 'port'"},
      {"", "Cannot read the parameters file " + directory + ": Is a directory"},
      {"[Params]\nport=1248\nallowed_hosts=10.0.0.0/8, 10.0.0.300\n",
       "Invalid entry in allowed_hosts: \"10.0.0.300\""},
  };
  for (const Case& c : cases) {
    // Both files are appended to, so they are removed first to hold only this case's output.
    std::remove(events_.c_str());
    std::remove(dir_.File("stderr").c_str());
    // An empty config selects the directory; otherwise the content is written to bad.conf,
    // rewritten for each case.
    auto agent = StartAgent(c.config.empty() ? directory : dir_.Write("bad.conf", c.config));
    // A failed start exits with code 1.
    EXPECT_EQ(agent->Wait(milliseconds(10000)), 1) << Diagnostics();
    std::vector<std::string> errors;
    for (const Event& event : EventsOfLevel("error")) errors.push_back(event.message);
    // Exactly two error events, in this order: the general start failure, then its cause.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          std::string("Service ") + kVersion + " start failed", c.cause}))
        << Diagnostics();
    EXPECT_NE(ReadFile(dir_.File("stderr")).find("pollwick: start failed: " + c.cause + "\n"),
              std::string::npos)
        << Diagnostics();
    // With a zero timeout the file is checked once, and no has-started event may be in it.
    EXPECT_FALSE(WaitForEvent(
        events_, [](const Event& e) { return e.message.find("has started") != e.message.npos; },
        milliseconds(0)));
  }
}

TEST_F(LinuxAgentTest, WithoutAConfigFileTheDefaultsApply) {
  constexpr uint16_t kDefaultPort = 1248;
  // The defaults listen on port 1248, so the test is skipped when something already holds it.
  if (!PortIsFree(kDefaultPort)) GTEST_SKIP() << "port 1248 is in use on this machine";
  auto agent = StartAgent(dir_.File("missing.conf"));
  const std::optional<Event> outcome = WaitForEvent(
      events_,
      [](const Event& e) {
        // Either outcome ends the wait, so a port taken between the check and the start skips the
        // test instead of failing it.
        return e.message == kReady || e.message.starts_with("Pollwick cannot listen");
      },
      kEventWait);
  ASSERT_TRUE(outcome) << Diagnostics();
  if (outcome->message != kReady) GTEST_SKIP() << "port 1248 was taken meanwhile";
  // The agent answers on the default port with the default password.
  EXPECT_EQ(AskOnce(kDefaultPort, std::string(kDefaultPassword) + "&1"), kVersion);
}

TEST(LinuxAgentCommandLineTest, VersionHelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_contains, err_contains;
  } cases[] = {
      {{"--version"}, 0, std::string(kVersion) + "\n", ""},
      {{"--help"}, 0, "--start-delay", ""},
      {{"--interval", "0"}, 2, "", "usage: pollwick"},
      {{"--bogus"}, 2, "", "usage: pollwick"},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory, so its out and err files hold only that run.
    TempDir dir;
    ChildProcess::Options options;
    options.argv = {kAgent};
    options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
    options.stdout_path = dir.File("out");
    options.stderr_path = dir.File("err");
    ChildProcess run(options);
    // args[0] names the failing case in the message.
    EXPECT_EQ(run.Wait(milliseconds(5000)), c.exit_code) << c.args[0];
    // An empty expected text always matches, since find of an empty string returns 0.
    EXPECT_NE(ReadFile(dir.File("out")).find(c.out_contains), std::string::npos) << c.args[0];
    EXPECT_NE(ReadFile(dir.File("err")).find(c.err_contains), std::string::npos) << c.args[0];
  }
}

}  // namespace
}  // namespace pollwick::e2e
