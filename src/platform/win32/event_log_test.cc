// The event source registration that the first LogEvent on a machine leaves in the registry.
#include "support/event_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "platform/win32/native.h"
#include "platform/win32/testing/registry.h"

namespace pollwick::platform {
namespace {

using win32_test::Dword;

constexpr char kSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Pollwick";

// Deletes the source key before and after each test, so every test starts with no registration and
// leaves none behind.
class EventSourceRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { win32_test::DeleteTree(kSourceKey); }
  void TearDown() override { win32_test::DeleteTree(kSourceKey); }

  // NewSystem with no argument, so LogEvent reaches the real Windows event log.
  std::unique_ptr<System> system_ = NewSystem();
};

TEST_F(EventSourceRegistrationTest, FirstEventCreatesTheSourceKey) {
  ASSERT_FALSE(win32_test::KeyExists(kSourceKey));
  LogEvent(*system_, "first event", kLogInformation);

  const auto message_file = win32_test::ReadValue(kSourceKey, "EventMessageFile");
  ASSERT_TRUE(message_file.has_value());
  EXPECT_EQ(message_file->type, static_cast<DWORD>(REG_SZ));
  // The stored string includes its terminating NUL, because RegisterApplication writes size() + 1
  // bytes.
  EXPECT_EQ(message_file->data, ExecutablePath() + '\0');
  const auto types = win32_test::ReadValue(kSourceKey, "TypesSupported");
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(types->type, static_cast<DWORD>(REG_DWORD));
  // 7 is the error, warning and information flags together, the same as kTypesSupported in
  // event_log.cc.
  EXPECT_EQ(types->data, Dword(7));
}

TEST_F(EventSourceRegistrationTest, ExistingKeyIsLeftUntouched) {
  // A key that already exists, with a REG_EXPAND_SZ message file and no TypesSupported value.
  const std::string other = std::string("C:\\other\\messages.dll") + '\0';
  ASSERT_TRUE(win32_test::WriteValue(kSourceKey, "EventMessageFile", REG_EXPAND_SZ, other));
  LogEvent(*system_, "an error", kLogError);
  LogEvent(*system_, "no level", 3);

  const auto message_file = win32_test::ReadValue(kSourceKey, "EventMessageFile");
  ASSERT_TRUE(message_file.has_value());
  EXPECT_EQ(message_file->type, static_cast<DWORD>(REG_EXPAND_SZ));
  // Neither logging call rewrote the value or its type, and TypesSupported was never added,
  // whatever the event level.
  EXPECT_EQ(message_file->data, other);
  EXPECT_FALSE(win32_test::ReadValue(kSourceKey, "TypesSupported").has_value());
}

}  // namespace
}  // namespace pollwick::platform
