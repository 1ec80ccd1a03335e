/*
 * Tests value formatting and counter queries against a fake system with computer name HOST1 and a
 * fake counter API set up per full path; a setup can give values, mark a rate, fail the add with a
 * status, set the read's status word or offer an English lookup. The checks cover the reply text,
 * the paths added, the logged event texts and that every query is closed.
 */
#include "counters/counter_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "testing/fake_event_log.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

TEST(FormatCounterValueTest, FixedPointRules) {
  // Notable cases: -0.0 and -0.000004 print unsigned zeros, 0.000005 and -0.015625 round half away
  // from zero, 999999999999999.6 rounds up into scientific text, and 123456789012345678.0 keeps 15
  // significant digits.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {12.3456789, "12.34568"},
      {0, "0.00000"},
      {-0.0, "0.00000"},
      {1234.5, "1234.50000"},
      {99.999996, "100.00000"},
      {-0.000004, "0.00000"},
      {-0.000005, "-0.00001"},
      {0.000005, "0.00001"},
      {0.0000049, "0.00000"},
      {1e-300, "0.00000"},
      {12345678901.123456, "12345678901.12350"},
      {0.015625, "0.01563"},
      {-0.015625, "-0.01563"},
      {2.675, "2.67500"},
      {123456789, "123456789.00000"},
      {-42.5, "-42.50000"},
      {999999999999999.0, "999999999999999.00000"},
      {999999999999999.6, "1E15"},
      {1.5e15, "1.5E15"},
      {-1.5e15, "-1.5E15"},
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {INFINITY, "INF"},
      {NAN, "NAN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCounterValue(c.value, '.'), c.text) << c.value;
  }
  // The decimal symbol replaces the point in both fixed and scientific text.
  EXPECT_EQ(FormatCounterValue(12.3456789, ','), "12,34568");
  EXPECT_EQ(FormatCounterValue(1.5e15, ','), "1,5E15");
}

class QueryCounterTest : public ::testing::Test {
 protected:
  QueryCounterTest() {
    // Setups are keyed by the full path, "\\\\HOST1" plus the path given to Query.
    system_.counter_api.counters["\\\\HOST1\\Memory\\Committed Bytes"] = {.values = {123456789}};
    system_.counter_api.counters["\\\\HOST1\\Processor(_total)\\% Processor Time"] = {
        .rate = true, .values = {5}};
  }
  std::string Query(const std::string& path) { return QueryCounter(system_, record_, '.', path); }

  testing::FakeSystem system_;
  testing::FakeEventLog& log_ = system_.event_log;
  platform::FmtCounterValue record_;
};

TEST_F(QueryCounterTest, AnInstantCounterAnswersItsValue) {
  // The added path carries the computer name; an instant value prints with five zero decimals.
  EXPECT_EQ(Query("\\Memory\\Committed Bytes"), "123456789.00000");
  EXPECT_EQ(system_.counter_api.added,
            std::vector<std::string>{"\\\\HOST1\\Memory\\Committed Bytes"});
  EXPECT_TRUE(log_.Events().empty());
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
}

TEST_F(QueryCounterTest, AFailedAddAnswersItsStatus) {
  // Without the leading backslash the full path becomes one the fake has not set up, so the add
  // fails and the reply repeats the path as given.
  EXPECT_EQ(Query("Memory\\Committed Bytes"), "Memory\\Committed Bytes - ERROR: 0xC0000BB9");
  EXPECT_EQ(Query(""), " - ERROR: 0xC0000BB9");
  system_.counter_api.counters["\\\\HOST1\\X\\Y"] = {.add_status = 0x800007D3};
  // This add status is written as a name rather than in hex, in both the reply and the logged
  // text.
  EXPECT_EQ(Query("\\X\\Y"), "\\X\\Y - ERROR: ITEM_NOT_VALIDATED");
  EXPECT_EQ(log_.Texts().back(), "Pollwick Error: PDH.dll Add \\X\\Y - ERROR: ITEM_NOT_VALIDATED");
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);  // closed after a failed add too
}

TEST_F(QueryCounterTest, ARateNeverHasAValueAfterOneCollection) {
  const std::string path = "\\Processor(_total)\\% Processor Time";
  // QueryCounter reads only once, so a rate gets the invalid-value reply while the read's own
  // status is what gets logged.
  EXPECT_EQ(Query(path), path + " - ERROR: 0x00000000");
  EXPECT_EQ(log_.Texts(),
            std::vector<std::string>{"Pollwick Error: PDH.dll " + path + " - ERROR: 0xC0000BC6"});
}

TEST_F(QueryCounterTest, ARateHasAValueAfterASecondCollection) {
  const std::string path = "\\Processor(_total)\\% Processor Time";
  // The default may_collect_again is true, so the first read without a value leaves the query open
  // and no reply.
  TCounterQuery query(system_, '.', path);
  EXPECT_FALSE(query.Reply().has_value());
  EXPECT_EQ(system_.counter_api.OpenQueries(), 1);
  EXPECT_EQ(query.CollectAgain(), "5.00000");
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
  EXPECT_TRUE(log_.Events().empty());  // the first read's failure was no answer

  // Still without a valid status after the second collection: the reply as after one.
  system_.counter_api.counters["\\\\HOST1\\Processor(_total)\\% Processor Time"].cstatus =
      platform::kPdhCstatusInvalidData;
  // The second read is the last one, so an invalid status now gives the error text instead of
  // another nullopt.
  TCounterQuery invalid(system_, '.', path);
  EXPECT_EQ(invalid.CollectAgain(), path + " - ERROR: 0x00000000");

  // An instant counter or a failed add answers at once and closes its query.
  EXPECT_EQ(TCounterQuery(system_, '.', "\\Memory\\Committed Bytes").Reply(), "123456789.00000");
  EXPECT_EQ(TCounterQuery(system_, '.', "\\No\\Such").Reply(), "\\No\\Such - ERROR: 0xC0000BB9");
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
}

// On a system of another language, a path that names no object or counter there is added
// by its English name where the system can look those up; only the last failure is logged.
TEST_F(QueryCounterTest, EnglishPathsOnEveryLanguage) {
  auto& api = system_.counter_api;
  const platform::PdhStatus kNoObject = platform::kPdhCstatusNoObject;
  const platform::PdhStatus kNoCounter = platform::kPdhCstatusNoCounter;
  const struct Case {
    const char* what;
    std::optional<platform::PdhStatus> localised_add;  // nullopt: the localised add works
    std::optional<platform::PdhStatus> english_add;    // nullopt: no English lookup
    std::string reply;
    bool english_tried;
  } cases[] = {
      {"localised name", std::nullopt, 0, "7.00000", false},
      {"no object", kNoObject, 0, "42.00000", true},
      {"no counter", kNoCounter, 0, "42.00000", true},
      {"no English lookup", kNoObject, std::nullopt, "\\A\\B - ERROR: 0xC0000BB8", false},
      {"not in English either", kNoCounter, kNoObject, "\\A\\B - ERROR: 0xC0000BB8", true},
      {"another failure", platform::kPdhCstatusBadCountername, 0, "\\A\\B - ERROR: 0xC0000BC0",
       false},
  };
  const std::string full_path = "\\\\HOST1\\A\\B";
  // Only a localised add failing for a missing object or counter leads to an English add, as the
  // "another failure" case shows; when both fail, the reply carries the English add's status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    api.added_english.clear();
    // The localised setup answers 7 and the English one 42, so the reply shows which add
    // succeeded.
    api.counters[full_path] = {.add_status = c.localised_add.value_or(0), .values = {7}};
    api.english.reset();
    if (c.english_add) {
      api.english = std::map<std::string, testing::FakeCounterApi::CounterSetup>{
          {full_path, {.add_status = *c.english_add, .values = {42}}}};
    }
    EXPECT_EQ(Query("\\A\\B"), c.reply);
    EXPECT_EQ(api.added_english.size(), c.english_tried ? 1u : 0u);
    if (c.reply.find("ERROR") != std::string::npos) {
      EXPECT_EQ(log_.Texts(), std::vector<std::string>{"Pollwick Error: PDH.dll Add " + c.reply});
    } else {
      EXPECT_TRUE(log_.Texts().empty());
    }
  }
}

TEST_F(QueryCounterTest, StatusWordsDecide) {
  auto& setup = system_.counter_api.counters["\\\\HOST1\\Memory\\Committed Bytes"];
  // A status word of 1 is accepted as a value; 2 is not and gives the zero-status error text.
  setup.cstatus = 1;
  EXPECT_EQ(Query("\\Memory\\Committed Bytes"), "123456789.00000");
  setup.cstatus = 2;
  EXPECT_EQ(Query("\\Memory\\Committed Bytes"), "\\Memory\\Committed Bytes - ERROR: 0x00000000");
}

TEST_F(QueryCounterTest, FailuresOfOpenAndCollectAreLoggedWithTheirContexts) {
  // A failed collection is logged under "Collect" and the read still goes ahead.
  system_.counter_api.collect_status = 0x800007D5;
  Query("\\Memory\\Committed Bytes");
  EXPECT_EQ(log_.Texts().front(),
            "Pollwick Error: PDH.dll Collect \\Memory\\Committed Bytes - ERROR: 0x800007D5");
  log_.Clear();
  system_.counter_api.open_status = 0xC0000BBB;
  // With the open failing, the add and the close fail too, each logged in order with its own
  // context; "OpenQuery" is joined to the path without a space.
  EXPECT_EQ(Query("\\M\\C"), "\\M\\C - ERROR: 0xC0000BBC");  // the add on the unopened query
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              "Pollwick Error: PDH.dll OpenQuery\\M\\C - ERROR: 0xC0000BBB",
                              "Pollwick Error: PDH.dll Add \\M\\C - ERROR: 0xC0000BBC",
                              "Pollwick Error: PDH.dll Close \\M\\C - ERROR: 0xC0000BBC",
                          }));
}

TEST_F(QueryCounterTest, AFailureToLogCostsNeitherTheReplyNorTheQuery) {
  // The fake log refuses its source, yet the query still replies and closes.
  log_.refuse_source = true;
  EXPECT_NE(Query("\\No\\Such").find("ERROR"), std::string::npos);
  EXPECT_EQ(system_.counter_api.OpenQueries(), 0);
}

}  // namespace
}  // namespace pollwick
