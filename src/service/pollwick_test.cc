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

// The module on a loop of its own, over a fake system, with a short start delay and interval.
class PollwickTest : public ::testing::Test {
 protected:
  PollwickTest() {
    auto& counters = system_.counter_api.counters;
    counters["\\\\HOST1\\Processor(_total)\\% Processor Time"] = {.rate = true,
                                                                  .values = {0, 20, 40}};
    counters["\\\\HOST1\\System\\System Up Time"] = {.values = {3600, 3605, 3610}};
    counters["\\\\HOST1\\Memory\\Commit Limit"] = {.values = {17179869184.0}};
    counters["\\\\HOST1\\Memory\\Committed Bytes"] = {.values = {4294967296.0}};
    system_.params = std::map<std::string, testing::FakeParamsKey::Value>{
        {"port", 0}, {"password", std::string("Secret")}};
  }
  ~PollwickTest() override {
    loop_.Run([this] { module_.reset(); });
  }

  void Create(platform::HostOptions options = {.start_delay_ms = 50, .interval_ms = 50}) {
    loop_.Run([&] { module_ = std::make_unique<TPollwick>(loop_.loop(), system_, options); });
  }
  bool Start() {
    if (!module_) Create();
    return loop_.Run([this] { return module_->ServiceStart(); });
  }
  bool WaitForEvent(const std::string& text) {
    return testing::WaitFor([&] { return Contains(log_.Texts(), text); });
  }
  uint16_t Port() {
    return loop_.Run([this] { return module_->Listener().BoundPort(); });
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
  EXPECT_FALSE(loop_.Run([this] { return module_->Listener().Active(); }));

  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient client(Port());
  EXPECT_EQ(client.Ask("Secret&1", 7), "1.0.6.2");
  EXPECT_EQ(client.Ask("Secret&3", 4), "3600");
  EXPECT_EQ(client.Ask("Secret&7", 22), "17179869184&4294967296");
  EXPECT_EQ(client.Ask("Wisp&1", 20), "ERROR:Wrong password");

  // The second tick adds the first CPU sample.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return loop_.Run([this] { return module_->History()->GetBack(0); }) == 20; }));
  EXPECT_EQ(client.Ask("Secret&2&5", 2), "20");
}

TEST_F(PollwickTest, CommandTwoBeforeAnySampleIsAMalformedRequest) {
  Create({.start_delay_ms = 50, .interval_ms = 60000});  // no second tick
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  const std::string reply = loop_.Run([this] { return module_->ProcessRequest("Secret&2"); });
  EXPECT_EQ(reply, "ERROR:Malformed request or internal error. Check EventLog:Secret&2");
  EXPECT_TRUE(Contains(log_.Texts(), "Division by zero"));
}

TEST_F(PollwickTest, ParametersAtStart) {
  struct Case {
    std::optional<std::map<std::string, testing::FakeParamsKey::Value>> params;
    bool starts;
    uint16_t port;
    std::string password;
  } cases[] = {
      {std::nullopt, true, 1248, "Wisp"},
      {{{{"port", 4000}, {"password", std::string("pw")}}}, true, 4000, "pw"},
      {{{{"port", 66784}}}, true, 1248, ""},  // low 16 bits; no password: empty
      {{{{"port", 70000}}}, true, 4464, ""},
      {{{{"password", std::string("pw")}}}, false, 1248, ""},
      {{{{"port", std::string("1248")}}}, false, 1248, ""},
      {{{{"port", 4000}, {"password", 1.5}}}, false, 4000, ""},
  };
  for (const Case& c : cases) {
    log_.Clear();
    system_.params = c.params;
    Create({.start_delay_ms = 60000, .interval_ms = 5000});
    EXPECT_EQ(Start(), c.starts);
    EXPECT_EQ(loop_.Run([this] { return module_->Listener().Port(); }), c.port);
    if (c.starts) {
      EXPECT_EQ(loop_.Run([this] { return module_->AgentPassword(); }), c.password);
    } else {
      const auto events = log_.Events();
      ASSERT_EQ(events.size(), 2u);  // the definitions message, then the failure alone
      EXPECT_EQ(events[1].text, "Service 1.0.6.2 start failed");
      EXPECT_EQ(events[1].type, platform::EventType::kError);
      EXPECT_FALSE(loop_.Run([this] { return module_->Timer().Enabled(); }));
    }
  }
}

TEST_F(PollwickTest, AnExecutableWithoutVersionCannotStart) {
  system_.version.reset();
  EXPECT_FALSE(Start());
  EXPECT_EQ(log_.Texts().back(), "Service (unknown version) start failed");
}

TEST_F(PollwickTest, StopBeforeTheFirstTick) {
  Create({.start_delay_ms = 60000, .interval_ms = 5000});
  ASSERT_TRUE(Start());
  log_.Clear();
  EXPECT_TRUE(loop_.Run([this] { return module_->ServiceStop(); }));
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"Pollwick Error: PDH.dll Close standard - ERROR: 0xC0000BBC",
                                      "Pollwick has stopped"}));
  EXPECT_FALSE(loop_.Run([this] { return module_->Timer().Enabled(); }));
}

TEST_F(PollwickTest, AfterTheStopRequestsAreStillAnsweredAndSamplingEnds) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("Pollwick is now responding to queries."));
  testing::LoopbackClient client(Port());
  EXPECT_TRUE(loop_.Run([this] { return module_->ServiceStop(); }));
  EXPECT_EQ(log_.Texts().back(), "Pollwick has stopped");
  EXPECT_EQ(system_.counter_api.open_queries(), 0);
  const int64_t uptime = loop_.Run([this] { return module_->Sampler().Uptime(); });
  std::this_thread::sleep_for(150ms);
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
  const int opened = QueriesOpened();
  rate.Send("Secret&8&\\Network\\Bytes/sec");
  invalid.Send("Secret&8&\\Never\\Valid/sec");
  ASSERT_TRUE(testing::WaitFor([&] { return QueriesOpened() == opened + 2; }));
  rate.Send("Secret&1");  // read only after the reply
  EXPECT_EQ(other.Ask("Secret&1", 7), "1.0.6.2");
  const std::string services = "2& up: Started - down: Stopped ";
  EXPECT_EQ(other.Ask("Secret&5&SHOWALL&up&down", services.size()), services);
  EXPECT_EQ(rate.Receive(1, 300ms), "");

  EXPECT_EQ(rate.Receive(10), "1234.50000");
  EXPECT_EQ(rate.Receive(7), "1.0.6.2");
  const std::string still_invalid = "\\Never\\Valid/sec - ERROR: 0x00000000";
  EXPECT_EQ(invalid.Receive(still_invalid.size()), still_invalid);
  EXPECT_EQ(loop_.Run([this] { return system_.counter_api.open_queries(); }), 1);  // sampling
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
  EXPECT_EQ(system_.counter_api.open_queries(), 0);
  std::this_thread::sleep_for(1200ms);  // past the second collection it would have had
  loop_.Run([this] { module_.reset(); });
}

TEST_F(PollwickTest, APortInUseLeavesTheAgentSamplingButNotListening) {
  asio::io_context other;
  asio::ip::tcp::acceptor taken(other, {asio::ip::address_v4::any(), 0});
  system_.params = std::map<std::string, testing::FakeParamsKey::Value>{
      {"port", static_cast<int32_t>(taken.local_endpoint().port())}};
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForEvent("CollectData failed"));
  ASSERT_TRUE(testing::WaitFor(
      [&] { return loop_.Run([this] { return module_->Sampler().Uptime(); }) != 0; }));
  EXPECT_FALSE(Contains(log_.Texts(), "Pollwick is now responding to queries."));
  EXPECT_FALSE(loop_.Run([this] { return module_->Listener().Active(); }));
  const auto events = log_.Events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.text == "CollectData failed"; }),
            1);
}

}  // namespace
}  // namespace pollwick
