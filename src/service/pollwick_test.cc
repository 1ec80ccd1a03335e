/*
 * Tests TPollwick on a LoopThread over FakeSystem, whose counters, parameters, services and event
 * log are faked; queries reach the module through real loopback sockets. The fixture sets a free
 * port and the password "Secret", and Create builds the module on the loop thread with a short
 * start delay and interval. Start creates the module if needed, then runs ServiceStart. The tests
 * cover the first tick, command 2 before any sample, parameter checks, stop, deferred replies and
 * port retries.
 */
#include "service/pollwick.h"

#include <gtest/gtest.h>

#include "platform/system_info.h"
#include "testing/fake_event_log.h"
#include "testing/fake_system.h"
#include "testing/loop_thread.h"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Binds port 0 to learn a free port; the acceptor closes on return, so the port is free again but
// not reserved.
int32_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::any(), 0});
  return probe.local_endpoint().port();
}

// The module on a loop of its own, over a fake system, with a short start delay and interval.
class PollwickTest : public ::testing::Test {
 protected:
  PollwickTest() {
    auto& counters = system_.counter_api.counters;
    // Steady values from the second collection on: a slow machine may tick more than once
    // before the test asks, and the replies must not depend on how often.
    counters["\\\\HOST1\\Processor(_total)\\% Processor Time"] = {.rate = true,
                                                                  .values = {0, 20}};
    counters["\\\\HOST1\\System\\System Up Time"] = {.values = {3600}};
    counters["\\\\HOST1\\Memory\\Commit Limit"] = {.values = {17179869184.0}};
    counters["\\\\HOST1\\Memory\\Committed Bytes"] = {.values = {4294967296.0}};
    // Port and password for the module's start; tests that need others replace these first.
    system_.params = std::map<std::string, testing::FakeParamsKey::Value>{
        {"port", FreePort()}, {"password", std::string("Secret")}};
  }
  // The module is destroyed on the loop thread, where its timers and sockets live.
  ~PollwickTest() override {
    loop_.Run([this] { module_.reset(); });
  }

  void Create(platform::HostOptions options = {.start_delay_ms = 50, .interval_ms = 50}) {
    loop_.Run([&] { module_ = std::make_unique<TPollwick>(loop_.Loop(), system_, options); });
  }
  bool Start() {
    if (!module_) Create();
    return loop_.Run([this] { return module_->ServiceStart(); });
  }
  bool WaitForEvent(const std::string& text) {
    return testing::WaitFor([&] { return Contains(log_.Texts(), text); });
  }
  uint16_t Port() {
    return loop_.Run([this] { return module_->ServerSocket().BoundPort(); });
  }
  int QueriesOpened() {
    return loop_.Run([this] { return system_.counter_api.queries_opened; });
  }

  testing::FakeSystem system_;
  testing::FakeEventLog& log_ = system_.event_log;
  testing::LoopThread loop_;
  std::unique_ptr<TPollwick> module_;
};

TEST_F(PollwickTest, ServesFromTheFirstTickOn) {
  system_.language_id = 0x040C;
  ASSERT_TRUE(Start());
  EXPECT_TRUE(Contains(log_.Texts(), "Pollwick 1.0.6.2 has started. Language code : 0x040C"));
  // Right after the start the listener is still off: the first tick activates it.
  EXPECT_FALSE(loop_.Run([this] { return module_->ServerSocket().Active(); }));

  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient client(Port());
  EXPECT_EQ(client.Ask("Secret&1", 7), "1.0.6.2");
  EXPECT_EQ(client.Ask("Secret&3", 4), "3600");
  // 22 bytes: 11 for the commit limit, the '&' and 10 for committed bytes.
  EXPECT_EQ(client.Ask("Secret&7", 22), "17179869184&4294967296");
  EXPECT_EQ(client.Ask("Wisp&1", 20), "ERROR:Wrong password");

  // The second tick adds the first CPU sample.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return loop_.Run([this] { return module_->CPUHistory()->GetBack(0); }) == 20; }));
  EXPECT_EQ(client.Ask("Secret&2&5", 2), "20");
}

TEST_F(PollwickTest, CommandTwoBeforeAnySampleIsAMalformedRequest) {
  // With a 60 s interval only the first tick runs, so the ring holds no sample yet.
  Create({.start_delay_ms = 50, .interval_ms = 60000});  // no second tick
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  // Called directly, without a socket, on the loop thread.
  const std::string reply = loop_.Run([this] { return module_->ProcessRequest("Secret&2"); });
  EXPECT_EQ(reply, "ERROR:Malformed request or internal error. Check EventLog:Secret&2");
  EXPECT_TRUE(Contains(log_.Texts(), "Division by zero"));
}

TEST_F(PollwickTest, ParametersAtStart) {
  using Params = std::map<std::string, testing::FakeParamsKey::Value>;
  struct Case {
    std::optional<Params> params;
    bool unreadable;
    uint16_t port;         // 0: the start fails
    std::string expected;  // the password, or the cause of the failure
  } cases[] = {
      {std::nullopt, false, 1248, "Wisp"},
      {Params{{"port", 4000}, {"password", std::string("pw")}}, false, 4000, "pw"},
      {Params{{"port", 65535}, {"max_connections", 1}, {"idle_timeout", 0}}, false, 65535, ""},
      {Params{{"port", 4000}, {"allowed_hosts", std::string("")}, {"listen", std::string(" ")}},
       false, 4000, ""},
      {Params{{"port", 4000}}, true, 0, "Cannot read the key Params: Access denied"},
      {Params{{"port", 66784}}, false, 0, "Invalid port 66784: it must be 1 to 65535"},
      {Params{{"port", 0}}, false, 0, "Invalid port 0: it must be 1 to 65535"},
      {Params{{"port", -1}}, false, 0, "Invalid port -1: it must be 1 to 65535"},
      {Params{{"password", std::string("pw")}}, false, 0, "Invalid data type for 'port'"},
      {Params{{"port", std::string("1248")}}, false, 0, "Invalid data type for 'port'"},
      {Params{{"port", 4000}, {"password", 1.5}}, false, 0, "Invalid data type for 'password'"},
      {Params{{"port", 4000}, {"allowed_hosts", std::string("10.0.0.0/8, 10.1/16")}}, false, 0,
       "Invalid entry in allowed_hosts: \"10.1/16\""},
      {Params{{"port", 4000}, {"listen", std::string("any")}}, false, 0,
       "Invalid entry in listen: \"any\""},
      {Params{{"port", 4000}, {"max_connections", 0}}, false, 0,
       "Invalid max_connections 0: it must be at least 1"},
      {Params{{"port", 4000}, {"idle_timeout", std::string("1")}}, false, 0,
       "Invalid data type for 'idle_timeout'"},
  };
  // Each case clears the log and rebuilds the module, so its events start fresh.
  for (const Case& c : cases) {
    log_.Clear();
    system_.params = c.params;
    system_.params_unreadable = c.unreadable;
    // The long start delay keeps the first tick, and so any bind, out of the case.
    Create({.start_delay_ms = 60000, .interval_ms = 5000});
    const bool started = Start();
    EXPECT_EQ(started, c.port != 0) << c.expected;
    const auto events = log_.Events();
    if (started) {
      EXPECT_EQ(loop_.Run([this] { return module_->ServerSocket().Port(); }), c.port);
      EXPECT_EQ(loop_.Run([this] { return module_->AgentPassword(); }), c.expected);
      // The empty-password warning is the last event when it is written.
      const bool warned =
          events.back().text == "The password is empty: every client that can connect is answered";
      EXPECT_EQ(warned, c.expected.empty()) << events.back().text;
    } else {
      // The definitions message, the failure, its cause.
      ASSERT_EQ(events.size(), 3u) << c.expected;
      EXPECT_EQ(events[1].text, "Service 1.0.6.2 start failed");
      EXPECT_EQ(events[2].text, c.expected);
      EXPECT_EQ(events[2].type, platform::EventType::kError);
      EXPECT_EQ(module_->StartFailure(), c.expected);
      EXPECT_FALSE(loop_.Run([this] { return module_->CPUTimer().Enabled(); }));
    }
  }
}

TEST_F(PollwickTest, AnExecutableWithoutVersionCannotStart) {
  // Without a version the reader fails, so the failure message falls back to "(unknown version)".
  system_.version.reset();
  EXPECT_FALSE(Start());
  const std::vector<std::string> texts = log_.Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], "Service (unknown version) start failed");
  EXPECT_EQ(texts.back(), "File contains no version information");  // the cause
}

TEST_F(PollwickTest, StopBeforeTheFirstTick) {
  Create({.start_delay_ms = 60000, .interval_ms = 5000});
  ASSERT_TRUE(Start());
  log_.Clear();
  EXPECT_TRUE(loop_.Run([this] { return module_->ServiceStop(); }));
  // Closing the standing query before any sampling logs an error, yet the stop still succeeds.
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"Pollwick Error: PDH.dll Close standard - ERROR: 0xC0000BBC",
                                      "Pollwick has stopped"}));
  EXPECT_FALSE(loop_.Run([this] { return module_->CPUTimer().Enabled(); }));
}

TEST_F(PollwickTest, AfterTheStopRequestsAreStillAnsweredAndSamplingEnds) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient client(Port());
  EXPECT_TRUE(loop_.Run([this] { return module_->ServiceStop(); }));
  EXPECT_EQ(log_.Texts().back(), "Pollwick has stopped");
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
  // After the stop no tick samples, so the uptime read now is what the request gets 150 ms later.
  const int64_t uptime = loop_.Run([this] { return module_->Sampler().Uptime(); });
  std::this_thread::sleep_for(150ms);
  // The listener and its connections outlive the stop.
  EXPECT_EQ(client.Ask("Secret&3", std::to_string(uptime).size()), std::to_string(uptime));
}

// A rate counter is collected a second time a second later; meanwhile other clients are
// served and the waiting connection is not read.
TEST_F(PollwickTest, RateCountersAnswerAfterASecondCollection) {
  system_.counter_api.counters["\\\\HOST1\\Network\\Bytes/sec"] = {.rate = true,
                                                                   .values = {0, 1234.5}};
  system_.counter_api.counters["\\\\HOST1\\Never\\Valid/sec"] = {
      .rate = true, .values = {1}, .cstatus = platform::kPdhCstatusInvalidData};
  system_.services = {{"up", platform::kServiceRunning}, {"down", platform::kServiceStopped}};
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  log_.Clear();
  testing::LoopbackClient rate(Port());
  testing::LoopbackClient invalid(Port());
  testing::LoopbackClient other(Port());
  // Each command 8 opens a query of its own, hence two more than the baseline.
  const int opened = QueriesOpened();
  rate.Send("Secret&8&\\Network\\Bytes/sec");
  invalid.Send("Secret&8&\\Never\\Valid/sec");
  ASSERT_TRUE(testing::WaitFor([&] { return QueriesOpened() == opened + 2; }));
  rate.Send("Secret&1");  // read only after the reply
  EXPECT_EQ(other.Ask("Secret&1", 7), "1.0.6.2");
  const std::string services = "2& up: Started - down: Stopped ";
  EXPECT_EQ(other.Ask("Secret&5&SHOWALL&up&down", services.size()), services);
  // Nothing within 300 ms: the reply comes with the second collection, a second after the first.
  EXPECT_EQ(rate.Receive(1, 300ms), "");

  // 1234.5 formatted with five decimals.
  EXPECT_EQ(rate.Receive(10), "1234.50000");
  EXPECT_EQ(rate.Receive(7), "1.0.6.2");
  const std::string still_invalid = "\\Never\\Valid/sec - ERROR: 0x00000000";
  EXPECT_EQ(invalid.Receive(still_invalid.size()), still_invalid);
  // The two command-8 queries are gone; only the sampler's remains open.
  EXPECT_EQ(loop_.Run([this] { return system_.counter_api.OpenQueries(); }), 1);  // sampling
  // Only the read that gave the reply is logged: the valid one logs nothing.
  EXPECT_EQ(log_.Texts(), std::vector<std::string>{});
}

TEST_F(PollwickTest, TheStopDropsRepliesStillWaiting) {
  system_.counter_api.counters["\\\\HOST1\\Network\\Bytes/sec"] = {.rate = true, .values = {0, 1}};
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient waiting(Port());
  const int opened = QueriesOpened();
  waiting.Send("Secret&8&\\Network\\Bytes/sec");
  ASSERT_TRUE(testing::WaitFor([&] { return QueriesOpened() == opened + 1; }));
  EXPECT_TRUE(loop_.Run([this] { return module_->ServiceStop(); }));
  EXPECT_TRUE(waiting.ClosedByPeer());
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
  // Waits past the second collection the dropped query would have had, before the module is
  // destroyed.
  std::this_thread::sleep_for(1200ms);  // past the second collection it would have had
  loop_.Run([this] { module_.reset(); });
}

TEST_F(PollwickTest, APortInUseIsRetriedAtEveryTickUntilItIsFree) {
  auto other = std::make_unique<asio::io_context>();
  // Holds the port on another io_context, so the module's bind fails.
  auto taken = std::make_unique<asio::ip::tcp::acceptor>(
      *other, asio::ip::tcp::endpoint{asio::ip::address_v4::any(), 0});
  const uint16_t port = taken->local_endpoint().port();
  system_.params = std::map<std::string, testing::FakeParamsKey::Value>{
      {"port", port}, {"password", std::string("Secret")}};
  ASSERT_TRUE(Start());
  const std::string cannot = "Pollwick cannot listen on 0.0.0.0 port " + std::to_string(port);
  const auto failures = [&] {
    const auto texts = log_.Texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.starts_with(cannot); });
  };
  // The first failed bind is logged once.
  ASSERT_TRUE(testing::WaitFor([&] { return failures() == 1; }));
  // A non-zero uptime shows that ticks ran even though the listener could not bind.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return loop_.Run([this] { return module_->Sampler().Uptime(); }) != 0; }));
  std::this_thread::sleep_for(200ms);  // a few more ticks that fail to bind
  EXPECT_FALSE(Contains(log_.Texts(), "Pollwick is now responding to queries."));
  EXPECT_FALSE(loop_.Run([this] { return module_->ServerSocket().Active(); }));

  // Freeing the port: a later tick binds it.
  taken.reset();
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient client(port);
  EXPECT_EQ(client.Ask("Secret&1", 7), "1.0.6.2");
  // The failed ticks in between logged nothing more.
  EXPECT_EQ(failures(), 1);
}

}  // namespace
}  // namespace pollwick
