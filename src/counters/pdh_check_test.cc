/*
 * Checks the error text format, and checks that CheckPdh logs only non-zero statuses, at error
 * level, while returning each status unchanged.
 */
#include "counters/pdh_check.h"

#include <gtest/gtest.h>

#include "testing/fake_system.h"

namespace pollwick {
namespace {

TEST(PdhCheckTest, ErrorTexts) {
  EXPECT_EQ(PdhErrorText("Collect CPU", 0x7D0), "Collect CPU - ERROR: 0x000007D0");
  // PdhErrorText formats 0 like any other status; only CheckPdh skips success.
  EXPECT_EQ(PdhErrorText("X", 0), "X - ERROR: 0x00000000");
  EXPECT_EQ(PdhErrorText("X", 0xC0000BB9), "X - ERROR: 0xC0000BB9");
  EXPECT_EQ(PdhErrorText("X", 0x800007D3), "X - ERROR: ITEM_NOT_VALIDATED");
  // Lower-case input comes out as upper-case digits, and an empty context still keeps the
  // separator.
  EXPECT_EQ(PdhErrorText("", 0xabc), " - ERROR: 0x00000ABC");
}

TEST(PdhCheckTest, LogsOnlyFailuresAndReturnsTheStatus) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  EXPECT_EQ(CheckPdh(system, "Collect", 0), 0u);
  EXPECT_TRUE(log.Events().empty());
  EXPECT_EQ(CheckPdh(system, "Collect CPU", 0x7D0), 0x7D0u);
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Pollwick Error: PDH.dll Collect CPU - ERROR: 0x000007D0");
  EXPECT_EQ(events[0].type, platform::EventType::kError);
}

}  // namespace
}  // namespace pollwick
