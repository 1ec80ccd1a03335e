/*
 * Tests the language code text and ReadCounterDefinitions against a fake system whose default
 * language, NT 4.0 flag, file existence and profile entries (keyed "section/key") are set per
 * test. The tests check the exact event text for a present and a missing file, that the key set
 * follows the NT 4.0 flag, that entries of another section or key set are ignored, and that an
 * empty value in the file is kept rather than replaced by the default.
 */
#include "counters/counter_definitions.h"

#include <gtest/gtest.h>

#include "testing/fake_event_log.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

TEST(CounterDefinitionsTest, LanguageCodeHasFourUpperCaseDigits) {
  EXPECT_EQ(LanguageCode(0x0409), "0409");
  // 1031 in decimal is 0x407, so this shows the conversion is to hex, padded to four digits.
  EXPECT_EQ(LanguageCode(1031), "0407");
  // Hex letters come out upper case: 0x040c gives "040C".
  EXPECT_EQ(LanguageCode(0x040c), "040C");
  EXPECT_EQ(LanguageCode(0x0804), "0804");
}

TEST(CounterDefinitionsTest, WithoutTheFileTheDefaultsOfTheKeySetAreUsed) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  system.language_id = 0x040C;
  TCounterPaths paths;
  // The return value is the language identifier even when the file is missing.
  EXPECT_EQ(ReadCounterDefinitions(system, paths), 0x040C);
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{
                "The counters definitions file /opt/pollwick/counters.defs doesn't exist. You can "
                "safely disregard this message on English version OS! OS Language code : 0x040C"});
  EXPECT_EQ(paths.CPUCounterPath, "\\Processor(_total)\\% Processor Time");
  EXPECT_EQ(paths.UptimeCounterPath, "\\System\\System Up Time");
  EXPECT_EQ(paths.CommitLimitCounterPath, "\\Memory\\Commit Limit");
  EXPECT_EQ(paths.CommittedBytesCounterPath, "\\Memory\\Committed Bytes");

  // Reusing the same paths object shows the fields are rewritten: with the NT4 key set the
  // processor path takes the NT4 default.
  system.nt4 = true;
  ReadCounterDefinitions(system, paths);
  EXPECT_EQ(paths.CPUCounterPath, "\\System\\% Total Processor Time");
}

TEST(CounterDefinitionsTest, TheFileServesOnlyTheKeysOfThisSystemsKeySet) {
  testing::FakeSystem system;
  testing::FakeEventLog& log = system.event_log;
  system.language_id = 0x0407;
  system.definitions_exist = true;
  // While nt4 is false only the two 0x0407 W2K entries apply; the NT4 entry and the 0x0409 entry
  // must be ignored.
  system.definitions = {
      {"0x0407/W2K_SystemTotalProcessorTime", "\\Prozessor(_Total)\\Prozessorzeit (%)"},
      {"0x0407/W2K_MemoryCommitLimit", ""},
      {"0x0407/NT4_SystemSystemUpTime", "\\System\\NT4 Betriebszeit"},
      {"0x0409/W2K_MemoryCommitByte", "\\Other\\Language"},
  };
  TCounterPaths paths;
  ReadCounterDefinitions(system, paths);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"Pollwick is reading "
                                                  "/opt/pollwick/counters.defs for counters "
                                                  "definitions. Language code : 0x0407"});
  EXPECT_EQ(paths.CPUCounterPath, "\\Prozessor(_Total)\\Prozessorzeit (%)");
  EXPECT_EQ(paths.UptimeCounterPath, "\\System\\System Up Time");  // NT4 key ignored
  EXPECT_EQ(paths.CommitLimitCounterPath, "");                     // empty value kept
  EXPECT_EQ(paths.CommittedBytesCounterPath, "\\Memory\\Committed Bytes");

  system.nt4 = true;
  ReadCounterDefinitions(system, paths);
  // With nt4 set the file has no NT4 processor key, so the NT4 default returns, and the empty W2K
  // commit limit entry no longer applies.
  EXPECT_EQ(paths.CPUCounterPath, "\\System\\% Total Processor Time");
  EXPECT_EQ(paths.UptimeCounterPath, "\\System\\NT4 Betriebszeit");
  EXPECT_EQ(paths.CommitLimitCounterPath, "\\Memory\\Commit Limit");
}

}  // namespace
}  // namespace pollwick
