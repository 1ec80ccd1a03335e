/*
 * Checks version formatting on fixed values, and reading version resources from real files through
 * platform::NewSystem.
 */
#include "support/version.h"

#include <gtest/gtest.h>

#include "support/errors.h"

namespace pollwick {
namespace {

TEST(VersionTest, FormatsTheFourSixteenBitNumbers) {
  struct Case {
    uint32_t ms, ls;
    const char* text;
  } cases[] = {
      {0x00010000, 0x00060002, "1.0.6.2"},
      {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
      {0x000A0000, 0x00000000, "10.0.0.0"},
      {0x00000000, 0x00000000, "0.0.0.0"},
  };
  // 0xFFFFFFFF gives 65535 in every field, the largest a 16-bit part can show.
  for (const Case& c : cases) {
    EXPECT_EQ(TFileVersionInfo::Format({c.ms, c.ls}), c.text);
  }
}

TEST(VersionTest, ReadsTheVersionBuiltIntoTheAgentExecutable) {
  const auto system = platform::NewSystem();
  // The executable named by POLLWICK_AGENT_EXE must format to exactly POLLWICK_EXPECTED_VERSION.
  EXPECT_EQ(TFileVersionInfo(*system, POLLWICK_AGENT_EXE).VersionString(),
            POLLWICK_EXPECTED_VERSION);
}

TEST(VersionTest, FileWithoutVersionIsRefused) {
  // The test binary itself carries no version; neither does a missing file.
  const auto system = platform::NewSystem();
  for (const std::string& path : {system->ExecutablePath(), std::string("no-such-file")}) {
    try {
      TFileVersionInfo info(*system, path);
      // Reaching FAIL means the constructor returned a version. The catch takes only EVersionError
      // with this exact text, so a missing file must raise EVersionError too, since any other
      // exception escapes and fails the test.
      FAIL() << path << " gave " << info.VersionString();
    } catch (const EVersionError& error) {
      EXPECT_STREQ(error.what(), "File contains no version information");
    }
  }
}

}  // namespace
}  // namespace pollwick
