/*
 * Checks the request protocol at three levels: splitting into fields, the number rules of
 * FieldToInt, and ProcessRequest run against FakeCommands and a FakeSystem whose event log records
 * what is logged. The fixture keeps one argv across the calls in a test, so each request
 * overwrites the fields of the last, and it answers without a deferral.
 */
#include "service/request.h"

#include <gtest/gtest.h>

#include "testing/fake_commands.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

using namespace std::string_literals;

TArgv Split(std::string_view request) {
  TArgv argv;
  SetArgvFromRequest(request, argv);
  return argv;
}

TEST(SetArgvFromRequestTest, EveryAmpersandSplits) {
  // An empty request gives one empty field, never an empty vector, so argv[0] always exists for
  // the password check.
  EXPECT_EQ(Split(""), TArgv{""});
  EXPECT_EQ(Split("pw"), TArgv{"pw"});
  EXPECT_EQ(Split("&"), (TArgv{"", ""}));
  // Nothing is trimmed or merged: empty fields, spaces and CR LF stay as sent.
  EXPECT_EQ(Split("pw&5&&a b\r\n&"), (TArgv{"pw", "5", "", "a b\r\n", ""}));
  // A NUL inside a field is kept; only FieldToInt cuts at it.
  EXPECT_EQ(Split("a\0b&c"s), (TArgv{"a\0b"s, "c"}));
}

TEST(SetArgvFromRequestTest, ReplacesTheFieldsOfTheLastRequest) {
  TArgv argv;
  // Twelve fields come first, so the second call must shrink argv rather than only overwrite it.
  SetArgvFromRequest("a&b&c&d&e&f&g&h&i&j&k&l", argv);
  EXPECT_EQ(argv.size(), 12u);
  SetArgvFromRequest("x&y", argv);
  EXPECT_EQ(argv, (TArgv{"x", "y"}));
}

TEST(FieldToIntTest, FollowsTheNumberRules) {
  constexpr int32_t kDefault = -77;
  struct Case {
    std::string field;
    int32_t value;
  } cases[] = {
      {"1", 1},
      {" 1", 1},
      {"   42", 42},
      {"+1", 1},
      {"-1", -1},
      {"01", 1},
      {"0", 0},
      {"-0", 0},
      {"$1", 1},
      {"x1", 1},
      {"X1", 1},
      {"0x1", 1},
      {"0X1", 1},
      {"$ff", 255},
      {"0xAbC", 0xABC},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"0x000000001", 1},  // leading zeros still fit in 32 bits
      {"1\0garbage"s, 1},
      {"\0"s
       "1",
       kDefault},
      // Not numbers: the default.
      {"", kDefault},
      {"   ", kDefault},
      {"1 ", kDefault},
      {"1\r\n", kDefault},
      {"1.0", kDefault},
      {"abc", kDefault},
      {"\t1", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"$", kDefault},
      {"0x", kDefault},
      {"x", kDefault},
      {"-$1", kDefault},
      {"$-1", kDefault},
      {"+ 1", kDefault},
      {"0x1g", kDefault},
      {"2147483648", kDefault},
      {"-2147483649", kDefault},
      {"99999999999999999999999", kDefault},
      {"$100000000", kDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FieldToInt(c.field, kDefault), c.value) << "field \"" << c.field << "\"";
  }
}

class ProcessRequestTest : public ::testing::Test {
 protected:
  std::string Answer(std::string_view request) {
    return ProcessRequest(system_, request, password_, argv_, commands_);
  }

  testing::FakeSystem system_;
  testing::FakeEventLog& log_ = system_.event_log;
  testing::FakeCommands commands_;
  // Mixed case, so the variants below can differ from it in case alone.
  std::string password_ = "Wisp";
  TArgv argv_;
};

TEST_F(ProcessRequestTest, PasswordIsComparedExactlyAndBeforeTheCommand) {
  // Field 0 never equals "Wisp": it differs in case, by a space or NUL, or in length, or, in
  // "Wisp1", lacks the '&'. The last two add bad command numbers, yet the password reply wins.
  for (const std::string& request : {""s, "wisp&1"s, "Wisp &1"s, "WISP&1"s, "Wis&1"s, "Wisp\0&1"s,
                                     "&1"s, "Wisp1"s, "nope&99"s, "nope&abc"s}) {
    EXPECT_EQ(Answer(request), "ERROR:Wrong password") << request;
  }
  EXPECT_EQ(argv_, (TArgv{"nope", "abc"}));  // replaced also by a rejected request
  // A rejected password is not an error, so nothing is logged.
  EXPECT_TRUE(log_.Events().empty());
}

TEST_F(ProcessRequestTest, EmptyPasswordAcceptsOnlyAnEmptyField) {
  password_ = "";
  EXPECT_EQ(Answer("&1"), "1.0.6.2");
  // The empty request's single field matches the empty password, and its missing command number
  // reads as 0.
  EXPECT_EQ(Answer(""), "ERROR:Unknown request number");
  EXPECT_EQ(Answer(" &1"), "ERROR:Wrong password");
}

TEST_F(ProcessRequestTest, CommandNumberSelection) {
  // Every accepted spelling of 1, including a NUL that cuts off junk.
  for (const std::string& command : {"1"s, " 1"s, "+1"s, "01"s, "$1"s, "x1"s, "0X1"s, "1\0junk"s}) {
    EXPECT_EQ(Answer("Wisp&" + command), "1.0.6.2") << command;
  }
  // "0", "9" and "-1" parse but fall outside 1 to 8; the others are not whole numbers and fall
  // back to 0.
  for (const char* command : {"1 ", "1\r\n", "1.0", "abc", "0", "9", "-1", ""}) {
    EXPECT_EQ(Answer(std::string("Wisp&") + command), "ERROR:Unknown request number") << command;
  }
  EXPECT_EQ(Answer("Wisp"), "ERROR:Unknown request number");  // only the password
  EXPECT_EQ(Answer("Wisp&1&x&y&z&&&"), "1.0.6.2");            // further fields ignored
  EXPECT_TRUE(log_.Events().empty());
}

TEST_F(ProcessRequestTest, ReplyFormatsOfEachCommand) {
  // Values beyond 32 bits check that 64-bit results print in full.
  commands_.uptime = 123456789012;
  commands_.commit_limit = 17179869184;
  commands_.committed = 4294967296;
  EXPECT_EQ(Answer("Wisp&2&5"), "42");
  EXPECT_EQ(Answer("Wisp&3"), "123456789012");
  EXPECT_EQ(Answer("Wisp&4&C"), "1000&5000");
  EXPECT_EQ(Answer("Wisp&5&SHOWALL&a"), "0&All services are running");
  // Commands 5 and 6 get the whole argv, with the password and command number included.
  EXPECT_EQ(commands_.seen_argv, (TArgv{"Wisp", "5", "SHOWALL", "a"}));
  EXPECT_EQ(Answer("Wisp&6&&b&b"), "0&All processes are running");
  EXPECT_EQ(commands_.seen_argv, (TArgv{"Wisp", "6", "", "b", "b"}));
  EXPECT_EQ(Answer("Wisp&7"), "17179869184&4294967296");
  EXPECT_EQ(Answer("Wisp&8&\\Memory\\Committed Bytes\r\n"), "12.50000");
  EXPECT_EQ(commands_.paths.back(), "\\Memory\\Committed Bytes\r\n");  // path kept as sent
}

TEST_F(ProcessRequestTest, NegativeAndZeroValuesArePlainDecimals) {
  commands_.commit_limit = -1;
  EXPECT_EQ(Answer("Wisp&3"), "0");
  EXPECT_EQ(Answer("Wisp&7"), "-1&0");
  EXPECT_EQ(Answer("Wisp&4&A"), "-1&-1");
}

// $FFFFFFFF is -1 minutes and gives -12. 357913942 minutes would be 4294967304 samples, and
// 2147483647 and -2147483648 minutes overflow too, so each stops at the 32-bit limit.
TEST_F(ProcessRequestTest, MinutesBecomeSampleCounts) {
  struct Case {
    std::string request;
    int32_t count;
  } cases[] = {
      {"Wisp&2&1", 12},
      {"Wisp&2&60", 720},
      {"Wisp&2&", 720},  // empty field: the default 60 minutes
      {"Wisp&2", 720},   // missing field: likewise
      {"Wisp&2&1440", 17280},
      {"Wisp&2&2000", 24000},
      {"Wisp&2&abc", 720},
      {"Wisp&2&$FFFFFFFF", -12},
      // Beyond the 32-bit range the count stays at the limit instead of wrapping.
      {"Wisp&2&357913942", INT32_MAX},
      {"Wisp&2&2147483647", INT32_MAX},
      {"Wisp&2&-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    commands_.sample_counts.clear();
    Answer(c.request);
    // Exactly one call per request, recorded as SampleCount produced it.
    ASSERT_EQ(commands_.sample_counts.size(), 1u) << c.request;
    EXPECT_EQ(commands_.sample_counts[0], c.count) << c.request;
  }
}

TEST_F(ProcessRequestTest, DriveFieldIsRaisedToUpperCase) {
  EXPECT_EQ(Answer("Wisp&4&c"), "1000&5000");
  EXPECT_EQ(Answer("Wisp&4&C:\\"), "1000&5000");
  EXPECT_EQ(Answer("Wisp&4&C\r\n"), "1000&5000");
  EXPECT_EQ(Answer("Wisp&4&"), "-1&-1");
  EXPECT_EQ(Answer("Wisp&4"), "-1&-1");
  // Fields reach the handler unstripped; a missing field and an empty one both arrive as "".
  EXPECT_EQ(commands_.drives, (std::vector<std::string>{"C", "C:\\", "C\r\n", "", ""}));
  // A non-ASCII byte between letters stays as it is.
  Answer("Wisp&4&d\xe9z");
  EXPECT_EQ(commands_.drives.back(), "D\xe9Z");  // only ASCII letters change
}

TEST_F(ProcessRequestTest, ErrorsBecomeTheMalformedReplyWithTheRequestByteForByte) {
  // Zero minutes, then CR LF, a NUL and a trailing '&', all echoed back in the reply unchanged.
  const std::string request = "Wisp&2&0&\r\n\0tail&"s;
  EXPECT_EQ(Answer(request),
            "ERROR:Malformed request or internal error. Check EventLog:" + request);
  const auto events = log_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "Division by zero");
  EXPECT_EQ(events[0].type, platform::EventType::kError);

  commands_.counter_error = "counter went away";
  EXPECT_EQ(Answer("Wisp&8&\\X\\Y"),
            "ERROR:Malformed request or internal error. Check EventLog:Wisp&8&\\X\\Y");
  EXPECT_EQ(log_.Texts().back(), "counter went away");
  EXPECT_EQ(Answer("Wisp&1"), "1.0.6.2");  // the next request is handled normally
}

TEST_F(ProcessRequestTest, AFailureToLogTheErrorLeavesWithoutAReply) {
  // With the log refusing, the logging in the error path throws and Answer returns nothing.
  log_.refuse_source = true;
  EXPECT_THROW(Answer("Wisp&2&0"), ENTLogError);
  log_.refuse_source = false;
  // The failure leaves no state behind: once the log works again, the next request is answered.
  EXPECT_EQ(Answer("Wisp&1"), "1.0.6.2");
}

}  // namespace
}  // namespace pollwick
