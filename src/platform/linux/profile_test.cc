/*
 * These tests check FindProfileValue against a counters-definition text with two language sections
 * and a repeated section. They also cover the value-length cap and the quote-matching rules.
 * Finally they run ReadProfileString and DriveMountPoint over a config file written to a temporary
 * directory, with a ScopedConfig in place for those tests.
 */
#include "platform/linux/profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/config.h"
#include "platform/linux/native.h"
#include "platform/linux/testing/scoped_config.h"
#include "testing/temp_dir.h"

namespace pollwick::platform {
namespace {

// The second [0x0407] section, the indented key with its blanks and "\r\n", and the line without
// '=' cover the first-section rule, trimming before unquoting, and skipped lines.
constexpr std::string_view kDefs =
    "; counters for German systems\n"
    "[0x0407]\n"
    "W2K_SystemTotalProcessorTime=\\Prozessor(_Total)\\Prozessorzeit (%)\n"
    "  w2k_systemsystemuptime = \"\\System\\Systembetriebszeit\"  \r\n"
    "W2K_MemoryCommitLimit=\n"
    "W2K_MemoryCommitByte='\\Speicher\\Zugesicherte Bytes'\n"
    "NoEquals\n"
    "[0x040c]\n"
    "W2K_SystemSystemUpTime=\\Système\\Temps d'activité système\n"
    "[0x0407]\n"
    "W2K_Other=second section is never read\n";

TEST(ProfileTest, SectionsAndKeysIgnoreCaseAndValuesAreTrimmedAndUnquoted) {
  struct Case {
    std::string_view section, key;
    // nullopt means FindProfileValue reports the key as missing.
    std::optional<std::string> value;
  } cases[] = {
      {"0x0407", "W2K_SystemTotalProcessorTime", "\\Prozessor(_Total)\\Prozessorzeit (%)"},
      {"0X0407", "W2K_SYSTEMSYSTEMUPTIME", "\\System\\Systembetriebszeit"},
      {"0x0407", "W2K_MemoryCommitLimit", ""},  // present and empty: not the default
      {"0x0407", "W2K_MemoryCommitByte", "\\Speicher\\Zugesicherte Bytes"},
      {"0x040C", "W2K_SystemSystemUpTime", "\\Système\\Temps d'activité système"},
      {"0x0407", "W2K_Other", std::nullopt},
      {"0x0407", "NoEquals", std::nullopt},
      {"0x0409", "W2K_SystemSystemUpTime", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindProfileValue(kDefs, c.section, c.key), c.value) << c.section << " " << c.key;
  }
}

TEST(ProfileTest, LongValuesAreCutAndQuotesMustMatch) {
  // 3000 'x' bytes come back as 2047; "odd" has mismatched quotes and "q" is a single quote byte,
  // so neither is unquoted.
  const std::string content = "[s]\nlong=" + std::string(3000, 'x') + "\nodd=\"abc'\nq=\"\n";
  EXPECT_EQ(FindProfileValue(content, "s", "long"), std::string(2047, 'x'));
  EXPECT_EQ(FindProfileValue(content, "s", "odd"), "\"abc'");
  EXPECT_EQ(FindProfileValue(content, "s", "q"), "\"");
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void Write(std::string_view text) { std::ofstream(path_) << text; }

  // directory_ is declared before path_, so it is constructed first and path_ can be built from
  // it.
  pollwick::testing::TempDir directory_{"pollwick-profile"};
  std::string path_ = directory_.File("pollwick.conf");
  testing::ScopedConfig config_;
};

TEST_F(ConfigFileTest, ReadProfileStringFallsBackToTheDefault) {
  Write("[Params]\nport=4000\n");
  // The section and key match although their case differs from the file's.
  EXPECT_EQ(ReadProfileString(path_, "params", "PORT", "d"), "4000");
  EXPECT_EQ(ReadProfileString(path_, "Params", "password", "d"), "d");
  EXPECT_EQ(ReadProfileString(path_ + ".missing", "Params", "port", "d"), "d");
}

TEST_F(ConfigFileTest, DrivesMapLettersToMountPoints) {
  // D maps to its path, while E has an empty value and, like the absent F and A, gives nullopt.
  Write("[Drives]\nD=/srv\nE=\n");
  SetConfigPath(path_);
  // C gives "/" when the file does not list it.
  EXPECT_EQ(DriveMountPoint('C'), "/");
  EXPECT_EQ(DriveMountPoint('D'), "/srv");
  EXPECT_EQ(DriveMountPoint('E'), std::nullopt);
  EXPECT_EQ(DriveMountPoint('F'), std::nullopt);
  EXPECT_EQ(DriveMountPoint('A'), std::nullopt);
  Write("[Drives]\nC=/home\n");
  SetConfigPath(path_);  // a new start reads the file again
  EXPECT_EQ(DriveMountPoint('C'), "/home");
  // A config file that cannot be read brings C back to "/".
  SetConfigPath(path_ + ".missing");
  EXPECT_EQ(DriveMountPoint('C'), "/");
}

}  // namespace
}  // namespace pollwick::platform
