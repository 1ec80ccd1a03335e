// The service host started from a console, not by the service control manager.
#include "platform/service_host.h"

#include <gtest/gtest.h>

#include "platform/win32/native.h"
#include "platform/win32/win_error.h"
#include "testing/fake_system.h"

namespace pollwick::platform {
namespace {

// Counts calls to ServiceStart and ServiceStop; both report success, so any failure seen in the
// test comes from the host.
class CountingModule : public ServiceModule {
 public:
  bool ServiceStart() override {
    ++starts;
    return true;
  }
  bool ServiceStop() override {
    ++stops;
    return true;
  }
  int starts = 0;
  int stops = 0;
};

TEST(ServiceHostTest, ConsoleRunLogsOneErrorAndStartsNothing) {
  pollwick::testing::FakeSystem system;
  pollwick::testing::FakeEventLog& log = system.event_log;
  CountingModule module;
  asio::io_context loop;
  // From a console the dispatcher cannot connect to the service control manager, so ServiceMain
  // never runs. RunServiceHost logs exactly one error, with the executable's name as source, event
  // id 0 and the system text for ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, then returns 1.
  EXPECT_EQ(RunServiceHost(system, module, loop), 1);
  EXPECT_EQ(module.starts, 0);
  EXPECT_EQ(module.stops, 0);

  const auto events = log.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, system.ExecutableFileName());
  EXPECT_EQ(events[0].type, EventType::kError);
  EXPECT_EQ(events[0].event_id, 0u);
  EXPECT_EQ(events[0].text, SystemErrorText(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

}  // namespace
}  // namespace pollwick::platform
