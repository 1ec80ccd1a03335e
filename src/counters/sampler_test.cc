/*
 * Drives TStandardSampler against a fake system and a fake host that counts its calls. The fake
 * counters hold lists of values that the tests read off one per pass. The fixture resets the
 * sampler with the four standard paths and a 16-entry ring. Each test then calls CollectData or
 * CloseStandardQuery and checks the stored values, the added paths and the logged texts.
 */
#include "counters/sampler.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "testing/fake_event_log.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

class FakeHost : public TSamplerHost {
 public:
  void SwitchToSamplingInterval() override { ++switches; }
  bool ActivateListener() override {
    ++activations;
    return !refuse;
  }
  int switches = 0;
  int activations = 0;
  bool refuse = false;
};

class SamplerTest : public ::testing::Test {
 protected:
  SamplerTest() : history_(16), sampler_(system_, host_, record_) {
    auto& counters = system_.counter_api.counters;
    // The CPU counter is a rate, so its first read is expected to fail. Its later values are 37
    // and 0x100000063; the latter exercises the 32-bit cut.
    counters[kCpu] = {.rate = true, .values = {0, 37, 0x100000063LL}};
    counters[kUptime] = {.values = {1000, 1005, 1010}};
    counters[kLimit] = {.values = {8e9}};
    counters[kCommitted] = {.values = {3e9, 4e9}};
    sampler_.Reset(Paths(), &history_);
  }
  static TCounterPaths Paths() {
    return {"\\Processor(_total)\\% Processor Time", "\\System\\System Up Time",
            "\\Memory\\Commit Limit", "\\Memory\\Committed Bytes"};
  }

  // The paths as added are \\HOST1 prefixed to each entry of Paths(). The fake's local computer
  // name must therefore be HOST1 for these keys to match.
  static constexpr char kCpu[] = "\\\\HOST1\\Processor(_total)\\% Processor Time";
  static constexpr char kUptime[] = "\\\\HOST1\\System\\System Up Time";
  static constexpr char kLimit[] = "\\\\HOST1\\Memory\\Commit Limit";
  static constexpr char kCommitted[] = "\\\\HOST1\\Memory\\Committed Bytes";

  testing::FakeSystem system_;
  testing::FakeEventLog& log_ = system_.event_log;
  FakeHost host_;
  platform::FmtCounterValue record_;
  TCircularBuffer history_;
  TStandardSampler sampler_;
};

TEST_F(SamplerTest, FirstPassOpensTheQueryAndStoresAllButTheCpuSample) {
  sampler_.CollectData();
  EXPECT_TRUE(sampler_.QueryOpened());
  EXPECT_EQ(system_.counter_api.added,
            (std::vector<std::string>{kCpu, kUptime, kLimit, kCommitted}));
  EXPECT_EQ(host_.switches, 1);
  EXPECT_EQ(host_.activations, 1);
  // The readiness event precedes the first CPU read. That read fails with kPdhInvalidData because
  // a rate needs two collections.
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"Pollwick is now responding to queries.",
                                      "Pollwick Error: PDH.dll Collect CPU - ERROR: 0xC0000BC6"}));
  // No CPU sample was added on the first pass; the test expects the ring to answer -1 then.
  EXPECT_EQ(history_.GetBack(0), -1);
  EXPECT_EQ(sampler_.Uptime(), 1000);
  EXPECT_EQ(sampler_.CommitLimit(), 8000000000);
  EXPECT_EQ(sampler_.CommittedBytes(), 3000000000);

  sampler_.CollectData();
  EXPECT_EQ(history_.GetBack(0), 37);
  EXPECT_EQ(sampler_.Uptime(), 1005);
  EXPECT_EQ(sampler_.CommittedBytes(), 4000000000);
  sampler_.CollectData();
  EXPECT_EQ(history_.GetBack(0), 99);  // the low 32 bits of the value
  // Later passes neither reactivate the listener nor open a second query.
  EXPECT_EQ(host_.activations, 1);
  EXPECT_EQ(system_.counter_api.queries_opened, 1);
}

TEST_F(SamplerTest, AMissingCounterFailsItsAddOnceAndEveryReadAfter) {
  // Without the up-time counter, its add fails with kPdhCstatusNoCounter, logged once under the
  // path because the query opens once. Its reads fail with kPdhInvalidHandle on both passes.
  system_.counter_api.counters.erase(kUptime);
  sampler_.CollectData();
  sampler_.CollectData();
  const auto texts = log_.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Pollwick Error: PDH.dll \\System\\System Up Time - ERROR: 0xC0000BB9"),
            1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "Pollwick Error: PDH.dll Collect Uptime - ERROR: 0xC0000BBC"),
            2);
  // The read of the missing counter writes no record: the value read just before it (the
  // CPU sample) must not be taken for the up time.
  EXPECT_EQ(sampler_.Uptime(), 0);
  // The CPU sample 37 lands only in the ring, and the counter read after the missing one still
  // stores its value.
  EXPECT_EQ(history_.GetBack(0), 37);
  EXPECT_EQ(sampler_.CommitLimit(), 8000000000);
}

// A system of another language without counters.defs: the English paths name nothing there,
// so they are added as English paths.
TEST_F(SamplerTest, OnAnotherLanguageTheCountersAreAddedByTheirEnglishPaths) {
  // Moving every counter to the English table makes each plain add fail as not found, so all four
  // go through the English fallback.
  system_.counter_api.english = std::exchange(system_.counter_api.counters, {});
  sampler_.CollectData();
  sampler_.CollectData();
  EXPECT_EQ(system_.counter_api.added_english,
            (std::vector<std::string>{kCpu, kUptime, kLimit, kCommitted}));
  EXPECT_EQ(history_.GetBack(0), 37);
  EXPECT_EQ(sampler_.Uptime(), 1005);
  EXPECT_EQ(sampler_.CommitLimit(), 8000000000);
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{"Pollwick is now responding to queries.",
                                      "Pollwick Error: PDH.dll Collect CPU - ERROR: 0xC0000BC6"}));
}

TEST_F(SamplerTest, OnlyStatusWordsZeroAndOneAreAccepted) {
  sampler_.CollectData();
  auto& uptime = system_.counter_api.counters[kUptime];
  // Status word 1 (new data) is accepted, so the second pass stores 1005.
  uptime.cstatus = 1;
  sampler_.CollectData();
  EXPECT_EQ(sampler_.Uptime(), 1005);
  // Word 2 is rejected, so the third pass's 1010 is not stored.
  uptime.cstatus = 2;
  sampler_.CollectData();
  EXPECT_EQ(sampler_.Uptime(), 1005);
  // kPdhCstatusItemNotValidated in the status word is rejected as well.
  uptime.cstatus = 0x800007D3;
  sampler_.CollectData();
  EXPECT_EQ(sampler_.Uptime(), 1005);
}

TEST_F(SamplerTest, AListenerThatCannotListenYetIsLeftToTheHostAndThePassGoesOn) {
  // With a refusing host, the sampler logs no readiness and does not stop: the query still counts
  // as opened and values are still stored.
  host_.refuse = true;
  sampler_.CollectData();
  EXPECT_TRUE(sampler_.QueryOpened());
  EXPECT_EQ(sampler_.Uptime(), 1000);
  sampler_.CollectData();
  EXPECT_EQ(host_.activations, 1);  // retrying is the host's business
  EXPECT_EQ(sampler_.Uptime(), 1005);
  for (const std::string& text : log_.Texts()) {
    EXPECT_NE(text, "Pollwick is now responding to queries.");
  }
}

TEST_F(SamplerTest, ClosingTheStandingQuery) {
  sampler_.CloseStandardQuery();  // never opened: the API's failure is logged
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"Pollwick Error: PDH.dll Close standard - ERROR: 0xC0000BBC"});
  log_.Clear();
  sampler_.CollectData();
  // After a real open, closing leaves no open query and logs nothing, so the last text is still
  // the first pass's CPU failure.
  sampler_.CloseStandardQuery();
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
  EXPECT_EQ(log_.Texts().back(), "Pollwick Error: PDH.dll Collect CPU - ERROR: 0xC0000BC6");
}

}  // namespace
}  // namespace pollwick
