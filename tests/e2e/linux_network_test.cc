// The Linux agent as someone on the network would try it: peers outside the allowed hosts,
// idle connections, bursts, resets, a port in use, a broken event sink.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "linux_agent_fixture.h"

namespace pollwick::e2e {
namespace {

using std::chrono::steady_clock;

size_t CountEvents(const std::string& path, std::string_view prefix) {
  size_t count = 0;
  for (const Event& event : ReadEvents(path)) count += event.message.starts_with(prefix) ? 1 : 0;
  return count;
}

// Lets this process open `count` more descriptors than it has now, up to its hard limit.
void AllowDescriptors(rlim_t count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min(limit.rlim_max, std::max(limit.rlim_cur, count + 64));
  setrlimit(RLIMIT_NOFILE, &limit);
}

class LinuxNetworkTest : public LinuxAgentTest {};

TEST_F(LinuxNetworkTest, OnlyAllowedHostsAreAnswered) {
  config_ = WriteConfig("listen=::\nallowed_hosts=127.0.0.3, ::1\n");
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  struct Case {
    const char* source;
    bool answered;
  } cases[] = {{"127.0.0.3", true},
               {"::1", true},
               {"127.0.0.2", false},
               {"127.0.0.1", false},
               {"127.0.0.2", false}};
  for (const Case& c : cases) {
    std::optional<TcpClient> client = TcpClient::ConnectFrom(c.source, port_, milliseconds(2000));
    ASSERT_TRUE(client) << c.source;
    client->Send(password_ + "&1");
    EXPECT_EQ(client->Receive(milliseconds(3000)), c.answered ? kVersion : "") << c.source;
    EXPECT_EQ(client->PeerClosed(), !c.answered) << c.source;
  }
  // One warning per refused address, naming it; none for the allowed ones.
  std::vector<std::string> warnings;
  for (const Event& event : EventsOfLevel("warning")) warnings.push_back(event.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Pollwick refused a connection from 127.0.0.2: not in allowed_hosts",
                          "Pollwick refused a connection from 127.0.0.1: not in allowed_hosts"}))
      << Diagnostics();
}

// Far more idle connections than the agent has descriptors for: it closes the idlest to
// admit new ones, so a client that asks is answered every time.
TEST_F(LinuxNetworkTest, IdleConnectionsDoNotKeepAWellBehavedClientOut) {
  constexpr int kIdle = 1200;
  AllowDescriptors(kIdle);
  auto agent = StartAgent(std::nullopt, 256);
  ASSERT_TRUE(WaitReady());
  std::vector<TcpClient> idle;
  for (int i = 0; i < kIdle; ++i) {
    std::optional<TcpClient> client = TcpClient::Connect(port_, milliseconds(5000));
    if (client) idle.push_back(std::move(*client));
  }
  EXPECT_GT(idle.size(), 1000u);
  for (int i = 0; i < 4; ++i) {
    const auto start = steady_clock::now();
    EXPECT_EQ(AskOnce(port_, password_ + "&1", milliseconds(10000)), kVersion) << i;
    std::printf("well-behaved request %d among %zu idle connections: %.2f s\n", i, idle.size(),
                std::chrono::duration<double>(steady_clock::now() - start).count());
  }
  EXPECT_LE(agent->OpenFileCount(), 256);
  EXPECT_EQ(CountEvents(events_, "Pollwick has reached its limit of 224 connections"), 1u)
      << Diagnostics();
  const milliseconds cpu_before = agent->CpuTime();
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_LT((agent->CpuTime() - cpu_before).count(), 300) << "the agent spins";
}

// 1000 clients connect at once, each sends its request as soon as it is connected.
TEST_F(LinuxNetworkTest, ABurstOfConnectionsIsAllAnswered) {
  constexpr int kBurst = 1000;
  AllowDescriptors(kBurst);
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  const auto start = steady_clock::now();
  std::vector<std::optional<TcpClient>> clients;
  for (int i = 0; i < kBurst; ++i) {
    clients.push_back(TcpClient::Connect(port_, milliseconds(20000)));
    if (clients.back()) clients.back()->Send(password_ + "&1");
  }
  int answered = 0;
  for (auto& client : clients) {
    if (client && client->Receive(milliseconds(20000), milliseconds(0)) == kVersion) ++answered;
  }
  const double seconds = std::chrono::duration<double>(steady_clock::now() - start).count();
  std::printf("burst of %d connections: %d answered in %.2f s\n", kBurst, answered, seconds);
  EXPECT_EQ(answered, kBurst);
  EXPECT_LT(seconds, 20.0);
}

TEST_F(LinuxNetworkTest, AFloodOfResetsWritesAFewEvents) {
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  for (int i = 0; i < 300; ++i) {
    std::optional<TcpClient> client = TcpClient::Connect(port_, milliseconds(2000));
    ASSERT_TRUE(client);
    ASSERT_EQ(Ask(*client, "1"), kVersion);  // accepted and served: the reset is seen
    client->Reset();
  }
  EXPECT_EQ(AskOnce(port_, password_ + "&1"), kVersion);  // the resets have been read by now
  const size_t errors = CountEvents(events_, "Socket error:");
  EXPECT_GE(errors, 1u) << Diagnostics();
  EXPECT_LE(errors, 5u) << Diagnostics();
}

TEST_F(LinuxNetworkTest, AnEmptyPasswordStartsWithAWarning) {
  password_ = "";
  config_ = WriteConfig("");
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(CountEvents(events_,
                        "The password is empty: every client that can connect is "
                        "answered"),
            1u);
  EXPECT_EQ(AskOnce(port_, "&1"), kVersion);
}

TEST_F(LinuxNetworkTest, APortInUseIsRetriedUntilItIsFree) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  auto agent = StartAgent();
  const std::string cannot = "Pollwick cannot listen on 0.0.0.0 port " + std::to_string(port_);
  ASSERT_TRUE(WaitForEvent(
      events_, [&](const Event& e) { return e.message.starts_with(cannot); }, kEventWait))
      << Diagnostics();
  std::this_thread::sleep_for(milliseconds(1000));  // several ticks, each failing to bind
  EXPECT_TRUE(agent->Running());
  EXPECT_EQ(CountEvents(events_, cannot), 1u) << Diagnostics();
  EXPECT_EQ(CountEvents(events_, kReady), 0u);

  close(holder);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(AskOnce(port_, password_ + "&1"), kVersion);
}

// The event file's directory disappears while the agent runs: requests that log are still
// answered, SIGTERM still stops it, and standard error says once what went wrong.
TEST_F(LinuxNetworkTest, AFailingEventSinkCostsNoReplyAndNoStop) {
  const std::string directory = dir_.File("events");
  std::filesystem::create_directory(directory);
  events_ = directory + "/events.jsonl";
  auto agent = StartAgent();
  ASSERT_TRUE(WaitReady());
  std::filesystem::remove_all(directory);

  std::optional<TcpClient> client = TcpClient::Connect(port_, milliseconds(2000));
  ASSERT_TRUE(client);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Ask(*client, "2&0"),
              "ERROR:Malformed request or internal error. Check EventLog:" + password_ + "&2&0");
  }
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(milliseconds(5000)), 0);
  const std::string stderr_text = ReadFile(dir_.File("stderr"));
  EXPECT_NE(stderr_text.find("pollwick: events cannot be written: "), std::string::npos)
      << stderr_text;
  EXPECT_EQ(stderr_text.find("events cannot be written"),
            stderr_text.rfind("events cannot be written"))
      << "reported more than once: " << stderr_text;
}

}  // namespace
}  // namespace pollwick::e2e
