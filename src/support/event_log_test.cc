/*
 * Checks the event log helpers against a fake log. The tests cover the level-to-type and
 * identifier mapping, that every LogEvent goes under "Pollwick" and leaves no source open, that
 * unknown levels still register, that failures reach the caller with their text and write nothing,
 * and the reporter's naming and enabling.
 */
#include "support/event_log.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

using platform::EventType;

TEST(EventLogTest, LevelsMapToTypesAndIdentifiers) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  LogEvent(system, "info", 0);
  LogEvent(system, "warn", 1);
  LogEvent(system, "err", 2);
  LogEvent(system, "", 0);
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
  // Zero open sources shows that each LogEvent released its handle.
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, OtherLevelsWriteNothingButStillRegister) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  LogEvent(system, "three", 3);
  LogEvent(system, "minus one", -1);
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(log.Registered(), std::vector<std::string>{"Pollwick"});
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, FailuresReachTheCallerAndWriteNothing) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  // Registration fails before any source is opened. The inner catch checks the text, then rethrows
  // so EXPECT_THROW sees the type.
  log.fail_register_application = true;
  EXPECT_THROW(
      {
        try {
          LogEvent(system, "lost", 2);
        } catch (const ENTLogError& error) {
          EXPECT_STREQ(error.what(), "Unable to register application.");
          throw;
        }
      },
      ENTLogError);
  log.fail_register_application = false;
  // Registration now succeeds but the log refuses to open the source, which raises Open's own
  // message.
  log.refuse_source = true;
  try {
    LogEvent(system, "lost", 2);
    FAIL() << "no error";
  } catch (const ENTLogError& error) {
    EXPECT_STREQ(error.what(), "Unable to register event source.");
  }
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(log.OpenSources(), 0);
}

TEST(EventLogTest, ReporterNamesAndEnabling) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  TNTEventLog reporter(log);
  const std::string placeholder = reporter.AppName();
  EXPECT_FALSE(placeholder.empty());
  EXPECT_FALSE(reporter.Enabled());
  // Before Open, Enabled is false and the write is dropped.
  reporter.LogError("not open");  // does nothing
  reporter.SetAppName("Other");
  EXPECT_EQ(reporter.AppName(), "Other");
  reporter.SetAppName("");
  EXPECT_EQ(reporter.AppName(), placeholder);
  reporter.Open();
  EXPECT_TRUE(reporter.Enabled());
  // A reporter opened directly keeps its source open while it lives, unlike one made inside
  // LogEvent.
  EXPECT_EQ(log.OpenSources(), 1);
  EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace pollwick
