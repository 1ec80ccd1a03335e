/*
 * Table-driven checks of ParseCounterPath on well-formed and malformed paths, plus IsLocalMachine
 * and SplitInstanceIndex; each case prints its input on failure.
 */
#include "platform/linux/counter_path.h"

#include <gtest/gtest.h>

namespace pollwick::platform {
namespace {

// The machine is kept as written, "." included, and the last case passes an explicit length of 27
// so the string_view keeps the NUL and "junk" that the parser must cut off.
TEST(CounterPathTest, ParsesMachineObjectInstanceAndCounter) {
  struct Case {
    std::string_view path;
    std::string machine, object;
    std::optional<std::string> instance;
    std::string counter;
  } cases[] = {
      {"\\\\HOST\\Processor(_Total)\\% Processor Time", "HOST", "Processor", "_Total",
       "% Processor Time"},
      {"\\\\HOST\\Memory\\Committed Bytes", "HOST", "Memory", std::nullopt, "Committed Bytes"},
      {"\\System\\System Up Time", "", "System", std::nullopt, "System Up Time"},
      // The instance runs to the last ")\": process names may hold parentheses.
      {"\\\\.\\Process((sd-pam))\\Working Set", ".", "Process", "(sd-pam)", "Working Set"},
      {"\\\\H\\Process(kworker/0:1#2)\\Working Set", "H", "Process", "kworker/0:1#2",
       "Working Set"},
      // Bytes after the counter name belong to it.
      {"\\\\H\\Memory\\Committed Bytes\r\n", "H", "Memory", std::nullopt, "Committed Bytes\r\n"},
      {std::string_view("\\\\H\\Memory\\Cache Bytes\0junk", 27), "H", "Memory", std::nullopt,
       "Cache Bytes"},
  };
  for (const Case& c : cases) {
    const std::optional<CounterPath> path = ParseCounterPath(c.path);
    // ASSERT ends the test on a failed parse, since the EXPECTs below dereference the optional.
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path->machine, c.machine) << c.path;
    EXPECT_EQ(path->object, c.object) << c.path;
    EXPECT_EQ(path->instance, c.instance) << c.path;
    EXPECT_EQ(path->counter, c.counter) << c.path;
  }
}

// Each fails at a different check: "\\HOST" has no backslash after the machine, "\(x)\Counter" has
// an object of length 0, and "\Process(init)Working Set" holds no ")\" at all.
TEST(CounterPathTest, RejectsMalformedPaths) {
  for (std::string_view path : {
           "",
           "\\\\HOST",                            // an empty path after the computer name
           "\\\\HOST\\",                          //
           "\\\\\\Memory\\Committed Bytes",       // empty machine
           "Memory\\Committed Bytes",             // no leading backslash
           "\\Memory",                            // no counter
           "\\Memory\\",                          //
           "\\\\HOST\\Memory\\Committed\\Bytes",  // a backslash in the counter
           "\\(x)\\Counter",                      // no object
           "\\Process()\\Working Set",            // empty instance
           "\\Process(init\\Working Set",         // instance not closed
           "\\Process(init)Working Set",          // nothing between ")" and the counter
       }) {
    EXPECT_FALSE(ParseCounterPath(path)) << path;
  }
}

TEST(CounterPathTest, LocalMachineAndInstanceIndex) {
  EXPECT_TRUE(IsLocalMachine("", "HOST"));
  EXPECT_TRUE(IsLocalMachine(".", "HOST"));
  EXPECT_TRUE(IsLocalMachine("host", "HOST"));
  // The whole name must match: a name that merely starts with the computer name, or "..", is not
  // this computer.
  EXPECT_FALSE(IsLocalMachine("HOSTMemory", "HOST"));
  EXPECT_FALSE(IsLocalMachine("..", "HOST"));

  // The split is at the last "#", and a bare "#", non-digits or a sign leave the name whole with
  // index 0.
  struct Case {
    std::string_view instance, name;
    int index;
  } cases[] = {{"bash", "bash", 0},     {"bash#2", "bash", 2}, {"bash#", "bash#", 0},
               {"bash#x", "bash#x", 0}, {"a#1#3", "a#1", 3},   {"bash#-1", "bash#-1", 0}};
  for (const Case& c : cases) {
    const IndexedInstance split = SplitInstanceIndex(c.instance);
    EXPECT_EQ(split.name, c.name) << c.instance;
    EXPECT_EQ(split.index, c.index) << c.instance;
  }
}

}  // namespace
}  // namespace pollwick::platform
