#include "support/event_log.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "testing/fake_event_log.h"

namespace pollwick {
namespace {

using platform::EventType;

TEST(EventLogTest, LevelsMapToTypesAndIdentifiers) {
  testing::FakeEventLog log;
  LogEvent("info", 0);
  LogEvent("warn", 1);
  LogEvent("err", 2);
  LogEvent("", 0);
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, EventType::kInformation);
  EXPECT_EQ(events[0].event_id, 0x40020001u);
  EXPECT_EQ(events[1].type, EventType::kWarning);
  EXPECT_EQ(events[1].event_id, 0x80020003u);
  EXPECT_EQ(events[2].type, EventType::kError);
  EXPECT_EQ(events[2].event_id, 0xC0020002u);
  EXPECT_EQ(events[3].text, "");
  for (const auto& event : events) EXPECT_EQ(event.source, "Pollwick");
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, OtherLevelsWriteNothingButStillRegister) {
  testing::FakeEventLog log;
  LogEvent("three", 3);
  LogEvent("minus one", -1);
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(log.Registered(), std::vector<std::string>{"Pollwick"});
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, FailuresReachTheCallerAndWriteNothing) {
  testing::FakeEventLog log;
  log.fail_register_application = true;
  EXPECT_THROW(
      {
        try {
          LogEvent("lost", 2);
        } catch (const ENTLogError& error) {
          EXPECT_STREQ(error.what(), "Unable to register application.");
          throw;
        }
      },
      ENTLogError);
  log.fail_register_application = false;
  log.refuse_source = true;
  try {
    LogEvent("lost", 2);
    FAIL() << "no error";
  } catch (const ENTLogError& error) {
    EXPECT_STREQ(error.what(), "Unable to register event source.");
  }
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, ReporterNamesAndEnabling) {
  testing::FakeEventLog log;
  TNTEventLog reporter;
  const std::string placeholder = reporter.AppName();
  EXPECT_FALSE(placeholder.empty());
  EXPECT_FALSE(reporter.Enabled());
  reporter.LogError("not open");  // does nothing
  reporter.SetAppName("Other");
  EXPECT_EQ(reporter.AppName(), "Other");
  reporter.SetAppName("");
  EXPECT_EQ(reporter.AppName(), placeholder);
  reporter.Open();
  EXPECT_TRUE(reporter.Enabled());
  EXPECT_EQ(log.OpenSources(), 1);
  EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace pollwick
