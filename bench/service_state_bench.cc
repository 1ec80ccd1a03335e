// Cost of asking the systemd manager for service states over a private bus: a connection
// per question (what ServiceState does), one connection asked name by name, one query of
// all names over the kept connection that the loop drives (what command 5 does), and the
// connection alone. Names: the 10 below, repeated to make 50.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "testing/real_system.h"
#include "platform/linux/service_state.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"
#include "platform/service_states.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;
using systemd::Clock;

// Names(count) cycles through these ten with i % 10, so Arg(50) asks for each name five times.
const char* const kNames[] = {"sshd",   "cron",    "nginx", "postgresql", "redis",
                              "docker", "rsyslog", "ntp",   "missing",    "stopped"};

// The members are built in declaration order, so the bus exists before its address is put into
// DBUS_SYSTEM_BUS_ADDRESS and before the manager double attaches to it; connections to the system
// bus then reach the double.
struct Fixture {
  testing::PrivateBus bus;
  testing::ScopedEnv address{"DBUS_SYSTEM_BUS_ADDRESS", bus.Address()};
  testing::SystemdManagerDouble manager{bus.Address()};

  Fixture() {
    for (const char* name : kNames) {
      // Every name starts as running, and the two calls after the loop set stopped and missing
      // again with other states.
      manager.SetUnit(std::string(name) + ".service", {"loaded", "active", "running"});
    }
    manager.SetUnit("stopped.service", {"loaded", "inactive", "dead"});
    manager.SetUnit("missing.service", {"not-found", "inactive", "dead"});
  }
};

// The function-local static is built on the first call only, so all benchmarks share one bus and
// double, and each sets it up before its timed loop.
Fixture& SharedFixture() {
  static Fixture fixture;
  return fixture;
}

std::vector<std::string> Names(int64_t count) {
  std::vector<std::string> names;
  for (int64_t i = 0; i < count; ++i) names.emplace_back(kNames[i % 10]);
  return names;
}

void BM_ConnectionPerCall(benchmark::State& state) {
  SharedFixture();
  const std::vector<std::string> names = Names(state.range(0));
  for (auto _ : state) {
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(RealSystem().ServiceState("", name));
    }
  }
}
BENCHMARK(BM_ConnectionPerCall)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_OneQueryKeptConnection(benchmark::State& state) {
  SharedFixture();
  asio::io_context loop;
  std::unique_ptr<ServiceStates> states = RealSystem().OpenServiceStates(loop);
  const std::vector<std::string> names = Names(state.range(0));
  for (auto _ : state) {
    std::optional<std::vector<int32_t>> answer;
    // The reply arrives only through the callback while the loop runs, so each iteration drives
    // the loop one handler at a time until it fills answer.
    states->Ask(names, [&](std::vector<int32_t> s) { answer = std::move(s); });
    while (!answer) {
      // Once the io_context runs out of work it counts as stopped, and run_one returns at once
      // until restart is called.
      if (loop.stopped()) loop.restart();
      loop.run_one();
    }
    // Index 0 is always sshd, which the fixture set to running.
    if ((*answer)[0] != kServiceRunning) state.SkipWithError("no state");
  }
}
BENCHMARK(BM_OneQueryKeptConnection)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_TenNamesOneConnection(benchmark::State& state) {
  SharedFixture();
  for (auto _ : state) {
    // Each connection and every query on it share one fresh 10-second deadline.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    systemd::SystemBus bus(deadline);
    for (const char* name : kNames) {
      benchmark::DoNotOptimize(bus.UnitState(*systemd::UnitNameFor(name), deadline));
    }
  }
}
BENCHMARK(BM_TenNamesOneConnection)->Unit(benchmark::kMillisecond);

void BM_ConnectOnly(benchmark::State& state) {
  SharedFixture();
  for (auto _ : state) {
    systemd::SystemBus bus(Clock::now() + systemd::kQueryBudget);
    // A failed connection would otherwise pass for a fast one.
    if (!bus.Connected()) state.SkipWithError("no connection");
  }
}
BENCHMARK(BM_ConnectOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick::platform

BENCHMARK_MAIN();
