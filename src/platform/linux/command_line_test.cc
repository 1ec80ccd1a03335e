/*
 * Checks the command-line reader in three ways. A table of argument lists gives, for each, either
 * the error it must report or the option values, config and events paths and leftover switches it
 * must yield. A separate test checks that --help and --version end the reading unless an error
 * came before them. The last compares the usage text with a fixed string, whole.
 */
#include "platform/linux/command_line.h"

#include <gtest/gtest.h>

namespace pollwick::platform {
namespace {

TEST(CommandLineTest, ReadsOptionsAndLeavesSwitchesAlone) {
  // Each case defaults to start delay 30000, interval 5000, no config or events path and no
  // leftover arguments, so a case spells out only the fields that differ. Single-dash and slash
  // words ("/INSTALL", "-silent", "-x", "other") pass through in order, while anything starting
  // with "--" must be a known option: "--install" and a bare "--" are errors. The start delay may
  // be 0 but the interval may not, and signs, suffixes such as "5s" and 99999999999 are refused.
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> error;
    int start_delay_ms = 30000;
    int interval_ms = 5000;
    std::optional<std::string> config = std::nullopt;
    std::optional<std::string> events = std::nullopt;
    std::vector<std::string> arguments = {};
  } cases[] = {
      {{}, std::nullopt},
      {{"--start-delay", "300", "--interval=200"}, std::nullopt, 300, 200},
      {{"--start-delay=0"}, std::nullopt, 0},
      {{"/INSTALL", "-silent", "-UnInstall", "other", "-x"},
       std::nullopt,
       30000,
       5000,
       std::nullopt,
       std::nullopt,
       {"/INSTALL", "-silent", "-UnInstall", "other", "-x"}},
      {{"--config", "/tmp/a.conf", "/silent"},
       std::nullopt,
       30000,
       5000,
       "/tmp/a.conf",
       std::nullopt,
       {"/silent"}},
      {{"--config=/tmp/b.conf", "--events=stderr"},
       std::nullopt,
       30000,
       5000,
       "/tmp/b.conf",
       "stderr"},
      {{"--config", "/tmp/c.conf", "--bogus"}, "unknown option --bogus"},
      {{"--install"}, "unknown option --install"},
      {{"--"}, "unknown option --"},
      {{"--interval", "0"}, "bad value for --interval: 0"},
      {{"--interval", "-5"}, "bad value for --interval: -5"},
      {{"--interval", "+5"}, "bad value for --interval: +5"},
      {{"--start-delay", "5s"}, "bad value for --start-delay: 5s"},
      {{"--start-delay", "99999999999"}, "bad value for --start-delay: 99999999999"},
      {{"--interval"}, "--interval needs a value"},
      {{"--config="}, "--config needs a value"},
      {{"--help=yes"}, "--help takes no value"},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    // The printed argument vector labels every failing expectation, so a failure names its case.
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(line.error, c.error) << name;
    // A case that expects an error is checked for the error alone; the other fields of a failed
    // reading are left unchecked.
    if (c.error) continue;
    EXPECT_EQ(line.options.start_delay_ms, c.start_delay_ms) << name;
    EXPECT_EQ(line.options.interval_ms, c.interval_ms) << name;
    EXPECT_EQ(line.config, c.config) << name;
    EXPECT_EQ(line.events, c.events) << name;
    EXPECT_EQ(line.options.arguments, c.arguments) << name;
    // None of the table's cases names --help or --version, so neither flag may come out set.
    EXPECT_FALSE(line.help || line.version) << name;
  }
}

// Arguments after --help or --version are not examined: an unknown option or a zero interval after
// them raises no error. An error met before them is still reported.
TEST(CommandLineTest, HelpAndVersionEndTheReading) {
  const CommandLine help = ParseCommandLine({"--interval=100", "--help", "--bogus"});
  EXPECT_TRUE(help.help);
  EXPECT_FALSE(help.error);
  const CommandLine version = ParseCommandLine({"--version", "--interval=0"});
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.error);
  // An error before them counts.
  EXPECT_TRUE(ParseCommandLine({"--interval=0", "--help"}).error);
}

TEST(CommandLineTest, UsageTextComesFromTheTable) {
  // The expected text is compared whole, spacing included, so changing any option's wording or
  // default means changing this string too.
  EXPECT_EQ(UsageText(),
            "usage: pollwick [options] [/install | /uninstall] [/silent]\n"
            "\n"
            "Without a switch, runs the Pollwick agent in the foreground (as systemd starts "
            "it).\n"
            "/install and /uninstall (also -install, any case) install or remove the service;\n"
            "/silent shows no message on success.\n"
            "\n"
            "options (--opt VALUE or --opt=VALUE):\n"
            "  --root DIR         root directory: /install and /uninstall write and remove\n"
            "                     DIR/etc/systemd/system/pollwick.service and DIR/etc/pollwick/\n"
            "                     (systemd enables the service only when DIR is /), and the\n"
            "                     agent reads DIR/etc/pollwick/pollwick.conf (default\n"
            "                     $POLLWICK_ROOT, else /)\n"
            "  --config PATH      parameters file: [Params] port, password; [Drives] "
            "letter=mount\n"
            "                     point (default DIR/etc/pollwick/pollwick.conf)\n"
            "  --events SINK      where events go: journal, syslog, stderr or file:PATH (JSON "
            "lines)\n"
            "                     (default: the journal when running, else syslog; plus stderr\n"
            "                     when it is a terminal)\n"
            "  --start-delay MS   delay of the first sampling tick after the start (default "
            "30000)\n"
            "  --interval MS      sampling period from the first tick on (default 5000)\n"
            "  --help             print this help and exit\n"
            "  --version          print the agent version and exit\n");
}

}  // namespace
}  // namespace pollwick::platform
