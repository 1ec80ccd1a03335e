// Commands 4, 5, 6 and 8 answered from this machine through the real platform layer.
#include <gtest/gtest.h>

#include <regex>

#include "platform/system.h"
#include "service/pollwick.h"
#include "testing/fake_event_log.h"

namespace pollwick {
namespace {

class RealSystemTest : public ::testing::Test {
 protected:
  // Before the start the password is empty: requests begin with "&".
  std::string Ask(const std::string& request) { return module_.ProcessRequest(request); }

  testing::FakeEventLog log_;
  std::unique_ptr<platform::System> system_ = platform::NewSystem(&log_);
  asio::io_context loop_;
  TPollwick module_{loop_, *system_};
};

TEST_F(RealSystemTest, DriveC) {
  const std::string reply = Ask("&4&c:\\");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(reply, match, std::regex("([0-9]+)&([0-9]+)"))) << reply;
  EXPECT_GT(std::stoll(match[2]), 0);
  EXPECT_LE(std::stoll(match[1]), std::stoll(match[2]));
  EXPECT_EQ(Ask("&4&A"), "-1&-1");
  EXPECT_EQ(Ask("&4&"), "-1&-1");
}

TEST_F(RealSystemTest, ProcessesAndServices) {
  const std::string self = system_->ExecutableFileName();
  EXPECT_EQ(Ask("&6&&" + self), "0&All processes are running");
  EXPECT_EQ(Ask("&6&showall&" + self + "&no-such-process-here.exe"),
            "2& " + self + ": Running - no-such-process-here.exe: not running ");
  EXPECT_EQ(Ask("&5&&no-such-service-here"), "1& no-such-service-here: Unknown ");
  EXPECT_EQ(Ask("&5&&"), "1& : Unknown ");
}

TEST_F(RealSystemTest, CounterByPath) {
  const std::string uptime = Ask("&8&\\System\\System Up Time");
  EXPECT_TRUE(std::regex_match(uptime, std::regex("[0-9]+\\.[0-9]{5}"))) << uptime;
  const std::string missing = Ask("&8&\\No Such Object\\No Such Counter");
  EXPECT_TRUE(std::regex_match(
      missing, std::regex("\\\\No Such Object\\\\No Such Counter - ERROR: 0xC0000BB[89]")))
      << missing;
  EXPECT_EQ(log_.Texts().size(), 1u);  // the failed add
}

// A rate counter as a client asks for it: a value, a second later where the system's counter
// needs a second sample (as /proc's does); a system whose counter is valid after one
// collection answers at once.
TEST_F(RealSystemTest, RateCounterAnswersWithAValue) {
  struct Later final : TReplyDeferral {
    std::optional<std::string> reply;
    TReplyCallback Defer() override {
      return [this](std::string text) { reply = std::move(text); };
    }
  } later;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::string> reply =
      module_.ProcessRequest("&8&\\Processor(_Total)\\% Processor Time", later);
  if (!reply) {
    while (!later.reply && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      loop_.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(later.reply.has_value());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    reply = later.reply;
  }
  EXPECT_TRUE(std::regex_match(*reply, std::regex("[0-9]+\\.[0-9]{5}"))) << *reply;
  EXPECT_TRUE(log_.Texts().empty());
}

}  // namespace
}  // namespace pollwick
