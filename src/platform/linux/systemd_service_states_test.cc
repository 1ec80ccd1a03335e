/*
 * Tests the systemd-backed ServiceStates against a SystemdManagerDouble on a PrivateBus whose
 * address is exported in the bus variable. Each test asks through AskAndWait, which turns the
 * shared io_context until the answer callback runs, then checks both the states returned and the
 * calls the double recorded. Together they pin down several behaviours: a query batched into one
 * ListUnitsByNames call, LoadUnit per unit when that call is missing, impossible names kept off
 * the bus, refusals, the query budget, dropped queries and reconnecting.
 */
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <optional>

#include "platform/linux/native.h"
#include "platform/linux/service_state.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"
#include "platform/service_states.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::SystemdManagerDouble;
using Clock = std::chrono::steady_clock;
using States = std::vector<int32_t>;

// Pointed at a PrivateBus through ScopedEnv, so the connection reaches the double and never the
// host's system bus.
constexpr char kBusVariable[] = "DBUS_SYSTEM_BUS_ADDRESS";

// Runs the loop until the query is answered (or 10 s pass).
States AskAndWait(asio::io_context& loop, ServiceStates& states, std::vector<std::string> names) {
  std::optional<States> answer;
  states.Ask(std::move(names), [&](States s) { answer = std::move(s); });
  const Clock::time_point give_up = Clock::now() + 10s;
  while (!answer && Clock::now() < give_up) {
    // A context that ran out of work stays stopped and runs nothing more until restarted.
    if (loop.stopped()) loop.restart();
    // Short slices keep the deadline check frequent; past give_up an empty vector comes back after
    // the failed expectation below.
    loop.run_one_for(100ms);
  }
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(States{});
}

// Members are built in declaration order, torn down in reverse: the bus, its exported address, the
// double on it, the loop, and last the states object, which is destroyed first.
class ServiceStatesTest : public ::testing::Test {
 protected:
  ServiceStatesTest() {
    manager_.SetUnit("running.service", {"loaded", "active", "running"});
    manager_.SetUnit("stopped.service", {"loaded", "inactive", "dead"});
    manager_.SetUnit("masked.service", {"masked", "active", "running"});
    manager_.SetUnit("starting.socket", {"loaded", "activating", "listening"});
  }

  // Names as requests carry them, and the state each gets.
  const std::vector<std::string> names_ = {"running",
                                           "stopped.service",
                                           "nosuch",
                                           "",
                                           "a b",
                                           "masked",
                                           std::string("starting.socket\0x", 17),
                                           "running"};
  // Traced: masked.service is "active" and counts as running despite its "masked" load state;
  // starting.socket is "activating", so start pending; "nosuch", "" and "a b" get no state.
  const States expected_ = {kServiceRunning,      kServiceStopped, kNoServiceState,
                            kNoServiceState,      kNoServiceState, kServiceRunning,
                            kServiceStartPending, kServiceRunning};
  // Bare names gain ".service", "" and "a b" are absent, the name with an embedded NUL is asked as
  // the part before it, and the repeated "running" is asked twice.
  const std::vector<std::string> units_asked_ = {"running.service", "stopped.service",
                                                 "nosuch.service",  "masked.service",
                                                 "starting.socket", "running.service"};

  PrivateBus bus_;
  ScopedEnv address_{kBusVariable, bus_.Address()};
  SystemdManagerDouble manager_{bus_.Address()};
  asio::io_context loop_;
  std::unique_ptr<ServiceStates> states_ = OpenServiceStates(loop_);
};

TEST_F(ServiceStatesTest, AllNamesOfAQueryInOneCall) {
  EXPECT_EQ(AskAndWait(loop_, *states_, names_), expected_);
  EXPECT_EQ(AskAndWait(loop_, *states_, {"stopped"}), States{kServiceStopped});
  // One ListUnitsByNames call per query, in name order, and no LoadUnit at all.
  EXPECT_EQ(manager_.ListUnitsByNamesCalls(),
            (std::vector<std::vector<std::string>>{units_asked_, {"stopped.service"}}));
  EXPECT_TRUE(manager_.LoadUnitCalls().empty());
}

TEST_F(ServiceStatesTest, NameByNameWhenTheManagerLacksTheCall) {
  manager_.SetHasListUnitsByNames(false);
  EXPECT_EQ(AskAndWait(loop_, *states_, names_), expected_);
  // The same units in the same order, one LoadUnit each, with answers unchanged.
  EXPECT_EQ(manager_.LoadUnitCalls(), units_asked_);
  // Learnt for the connection: the next query goes name by name at once.
  EXPECT_EQ(AskAndWait(loop_, *states_, {"stopped"}), States{kServiceStopped});
  EXPECT_EQ(manager_.ListUnitsByNamesCalls().size(), 1u);
}

TEST_F(ServiceStatesTest, NamesThatCannotBeUnitsNeverReachTheBus) {
  EXPECT_EQ(AskAndWait(loop_, *states_, {"", "../x", std::string("\0sshd", 5)}),
            (States{kNoServiceState, kNoServiceState, kNoServiceState}));
  EXPECT_TRUE(manager_.ListUnitsByNamesCalls().empty());
}

TEST_F(ServiceStatesTest, ARefusalIsNoStateAndTheConnectionServesOn) {
  manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kAccessDenied);
  // Each refused lookup becomes kNoServiceState instead of failing the whole query.
  EXPECT_EQ(AskAndWait(loop_, *states_, {"running", "stopped"}),
            (States{kNoServiceState, kNoServiceState}));
  manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kPath);
  // The refusal left the connection usable: the next query, with path replies, gets its state.
  EXPECT_EQ(AskAndWait(loop_, *states_, {"running"}), States{kServiceRunning});
}

// A manager that never answers: the query is answered with no state when its budget runs
// out, and the loop serves other work meanwhile.
TEST_F(ServiceStatesTest, AHungManagerCostsTheBudgetNotTheLoop) {
  manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kNever);
  // Due after 10 ms; it can only fire if the loop keeps turning while the query waits.
  asio::steady_timer other(loop_, 10ms);
  std::optional<Clock::time_point> other_done;
  other.async_wait([&](const std::error_code&) { other_done = Clock::now(); });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(AskAndWait(loop_, *states_, {"running", "stopped"}),
            (States{kNoServiceState, kNoServiceState}));
  const Clock::duration waited = Clock::now() - start;
  // 50 ms of slack below the budget for timer rounding, one second above for scheduling.
  EXPECT_GE(waited, systemd::kQueryBudget - 50ms);
  EXPECT_LT(waited, systemd::kQueryBudget + 1s);
  ASSERT_TRUE(other_done.has_value());
  // The timer fired long before the budget ended, so the pending query never held the loop.
  EXPECT_LT(*other_done - start, 500ms);
}

TEST_F(ServiceStatesTest, DroppedQueriesAreNeverAnswered) {
  manager_.SetLoadUnitReply(SystemdManagerDouble::LoadUnitReply::kNever);
  bool answered = false;
  states_->Ask({"running"}, [&](States) { answered = true; });
  loop_.run_for(100ms);
  // The query is in flight after 100 ms; dropping it must also keep its budget from answering
  // later.
  states_->DropPending();
  loop_.run_for(systemd::kQueryBudget + 200ms);
  EXPECT_FALSE(answered);
  states_.reset();  // with its connection; nothing of it may run after
  // Any callback left on the loop that refers to the destroyed object would run here.
  loop_.run_for(50ms);
}

TEST(ServiceStatesReconnectTest, ALostConnectionIsOpenedAgain) {
  asio::io_context loop;
  std::unique_ptr<ServiceStates> states = OpenServiceStates(loop);
  auto first = std::make_unique<PrivateBus>();
  PrivateBus second;
  {
    ScopedEnv address(kBusVariable, first->Address());
    SystemdManagerDouble manager(first->Address());
    manager.SetUnit("a.service", {"loaded", "active", "running"});
    EXPECT_EQ(AskAndWait(loop, *states, {"a"}), States{kServiceRunning});
  }
  first.reset();        // the bus goes away under the kept connection
  loop.run_for(200ms);  // which notices
  ScopedEnv address(kBusVariable, second.Address());
  SystemdManagerDouble manager(second.Address());
  manager.SetUnit("a.service", {"loaded", "inactive", "dead"});
  // The second double reports the unit stopped, so kServiceStopped shows the query reached the new
  // bus.
  EXPECT_EQ(AskAndWait(loop, *states, {"a"}), States{kServiceStopped});
}

}  // namespace
}  // namespace pollwick::platform
