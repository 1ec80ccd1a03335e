/*
 * Tests the Linux service-state probe against a private bus that hosts a systemd manager double.
 * The cases cover which requested names become unit names and how unit load and active states map
 * to service states. They also check that refused names and other hosts never reach the bus, and
 * that any failure of the bus or the manager gives no state within the query budget.
 */
#include "platform/linux/service_state.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

#include "platform/linux/native.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

using systemd::Clock;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::SystemdManagerDouble;

// The bus connection reads this variable. Pointing it at a private bus keeps every query away from
// the real system manager.
constexpr char kBusVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

TEST(UnitNameTest, FollowsSystemdUnitNameRules) {
  const struct {
    std::string requested;
    // nullopt means the name is refused. A length case shows the limit: 247 bytes plus ".service"
    // (8) makes 255 and is accepted, while 248 makes 256 and is refused.
    std::optional<std::string> unit;
  } cases[] = {
      {"sshd", "sshd.service"},
      {"sshd.service", "sshd.service"},
      {"getty@tty1", "getty@tty1.service"},
      {"dev-disk-by\\x2duuid-1:2_3.device", "dev-disk-by\\x2duuid-1:2_3.device"},
      {"a.b.timer", "a.b.timer"},
      {std::string(247, 'a'), std::string(247, 'a') + ".service"},  // 255 bytes in all
      {std::string(248, 'a'), std::nullopt},
      {"", std::nullopt},  // the manager would answer with the caller's own unit
      {"a b", std::nullopt},
      {"../x", std::nullopt},
      {"a/b.service", std::nullopt},
      {"x.bogus", std::nullopt},
      {"x.", std::nullopt},
      {".service", std::nullopt},
      {"getty@.service", std::nullopt},  // a template cannot be loaded
      {"@tty1.service", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(systemd::UnitNameFor(c.requested), c.unit) << '"' << c.requested << '"';
  }
}

// Members are built in declaration order, so the bus exists before the variable names its address
// and before the manager double attaches to it.
class ServiceStateTest : public ::testing::Test {
 protected:
  PrivateBus bus_;
  ScopedEnv address_{kBusVariable, bus_.Address()};
  SystemdManagerDouble manager_{bus_.Address()};
};

TEST_F(ServiceStateTest, MapsUnitStatesToServiceStates) {
  const struct {
    const char* unit;
    SystemdManagerDouble::Unit states;
    int32_t expected;
  } cases[] = {
      {"running.service", {"loaded", "active", "running"}, kServiceRunning},
      {"reloading.service", {"loaded", "reloading", "reload"}, kServiceRunning},
      {"stopped.service", {"loaded", "inactive", "dead"}, kServiceStopped},
      {"failed.service", {"loaded", "failed", "failed"}, kServiceStopped},
      {"starting.service", {"loaded", "activating", "start-pre"}, kServiceStartPending},
      {"stopping.service", {"loaded", "deactivating", "stop-sigterm"}, kServiceStopPending},
      {"other.service", {"loaded", "maintenance", "cleaning"}, kNoServiceState},
      {"masked.service", {"masked", "inactive", "dead"}, kServiceStopped},
      {"masked-running.service", {"masked", "active", "running"}, kServiceRunning},
      {"broken.service", {"error", "inactive", "dead"}, kServiceStopped},
      {"bad-setting.service", {"bad-setting", "active", "running"}, kServiceRunning},
      {"stub.service", {"stub", "active", "running"}, kNoServiceState},
  };
  // Every unit is registered before any query, so each query runs against the whole set.
  for (const auto& c : cases) manager_.SetUnit(c.unit, c.states);
  // The empty machine name asks about this computer.
  for (const auto& c : cases) EXPECT_EQ(ServiceState("", c.unit), c.expected) << c.unit;

  // A unit the manager does not know loads as "not-found": the manager was asked, no state.
  EXPECT_EQ(ServiceState("", "nosuch"), kNoServiceState);
  // LoadUnitCalls records what reached the manager, so this shows the bare name was given its
  // ".service" suffix before the call.
  EXPECT_EQ(manager_.LoadUnitCalls().back(), "nosuch.service");
}

TEST_F(ServiceStateTest, BareNamesAndNamesWithSuffixAskForTheSameUnit) {
  manager_.SetUnit("sshd.service", {"loaded", "active", "running"});
  manager_.SetUnit("getty@tty1.service", {"loaded", "inactive", "dead"});
  EXPECT_EQ(ServiceState("", "sshd"), kServiceRunning);
  EXPECT_EQ(ServiceState("", "sshd.service"), kServiceRunning);
  // The string is 12 bytes with an embedded NUL. Only the part before the NUL counts, so it asks
  // for sshd.service.
  EXPECT_EQ(ServiceState("", std::string("sshd\0ignored", 12)), kServiceRunning);
  EXPECT_EQ(ServiceState("", "getty@tty1"), kServiceStopped);
  // Each query makes one LoadUnit call, and all three spellings of sshd ask for the same unit.
  EXPECT_EQ(manager_.LoadUnitCalls(),
            (std::vector<std::string>{"sshd.service", "sshd.service", "sshd.service",
                                      "getty@tty1.service"}));
}

TEST_F(ServiceStateTest, RefusedRequestsNeverReachTheBus) {
  manager_.SetUnit("sshd.service", {"loaded", "active", "running"});
  const std::string names[] = {"",
                               "a b",
                               "../x",
                               "x.bogus",
                               "getty@.service",
                               std::string(300, 'a'),
                               std::string("\0sshd", 5)};
  for (const std::string& name : names) {
    EXPECT_EQ(ServiceState("", name), kNoServiceState) << '"' << name << '"';
  }
  EXPECT_EQ(ServiceState("OTHERHOST", "sshd"), kNoServiceState);  // only this computer
  // No refused name and no other host produced a single LoadUnit call.
  EXPECT_TRUE(manager_.LoadUnitCalls().empty());
}

// Every failure gives no state, and none takes longer than the query budget allows.
void ExpectNoStateInBoundedTime(const std::string& name) {
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(ServiceState("", name), kNoServiceState);
  // The 500 ms margin over the budget leaves room for scheduling and bus set-up.
  EXPECT_LT(Clock::now() - start, systemd::kQueryBudget + std::chrono::milliseconds(500));
}

TEST(ServiceStateFailureTest, UnusableBus) {
  // The bus serves only as a directory for sockets, and in the last case as a bus where no manager
  // is registered.
  PrivateBus bus;  // only for its directory
  {
    SCOPED_TRACE("nothing listens at the address");
    ScopedEnv address(kBusVariable, "unix:path=" + bus.Directory() + "/nothing");
    ExpectNoStateInBoundedTime("sshd");
  }
  {
    SCOPED_TRACE("a socket that takes the connection and never answers");
    const std::string path = bus.Directory() + "/silent";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most size-1 bytes are copied, so the zeroed sun_path keeps its terminating NUL.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel queues the connection but nothing reads it, so the connection's set-up waits
    // until the deadline.
    ASSERT_EQ(listen(fd, 8), 0);
    ScopedEnv address(kBusVariable, "unix:path=" + path);
    ExpectNoStateInBoundedTime("sshd");
    // The socket stays open and listening for the whole query and is closed only afterwards.
    close(fd);
  }
  {
    SCOPED_TRACE("a bus without the manager");
    ScopedEnv address(kBusVariable, bus.Address());
    ExpectNoStateInBoundedTime("sshd");
  }
}

TEST_F(ServiceStateTest, ManagerFailures) {
  manager_.SetUnit("sshd.service", {"loaded", "active", "running"});
  {
    SCOPED_TRACE("LoadUnit answers with an error");
    manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kAccessDenied);
    ExpectNoStateInBoundedTime("sshd");
  }
  {
    SCOPED_TRACE("LoadUnit never answers");
    // With no reply the call stays pending, and only the query budget ends it.
    manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kNever);
    ExpectNoStateInBoundedTime("sshd");
  }
  // Restores the normal reply with the unit's object path.
  manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kPath);
  EXPECT_EQ(ServiceState("", "sshd"), kServiceRunning);  // the manager itself was fine
}

}  // namespace
}  // namespace pollwick::platform
