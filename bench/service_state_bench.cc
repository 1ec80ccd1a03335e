// Cost of asking the systemd manager for 10 service states over a private bus: a connection
// per question (what ServiceState does) against one connection for all ten, and the
// connection alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "platform/linux/native.h"
#include "platform/linux/service_state.h"
#include "platform/linux/testing/private_bus.h"
#include "platform/linux/testing/systemd_manager_double.h"

namespace pollwick::platform {
namespace {

using systemd::Clock;

const char* const kNames[] = {"sshd",   "cron",    "nginx", "postgresql", "redis",
                              "docker", "rsyslog", "ntp",   "missing",    "stopped"};

struct Fixture {
  testing::PrivateBus bus;
  testing::ScopedEnv address{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
  testing::SystemdManagerDouble manager{bus.address()};

  Fixture() {
    for (const char* name : kNames) {
      manager.SetUnit(std::string(name) + ".service", {"loaded", "active", "running"});
    }
    manager.SetUnit("stopped.service", {"loaded", "inactive", "dead"});
    manager.SetUnit("missing.service", {"not-found", "inactive", "dead"});
  }
};

Fixture& SharedFixture() {
  static Fixture fixture;
  return fixture;
}

void BM_TenNamesConnectionPerCall(benchmark::State& state) {
  SharedFixture();
  for (auto _ : state) {
    for (const char* name : kNames) benchmark::DoNotOptimize(ServiceState("", name));
  }
}
BENCHMARK(BM_TenNamesConnectionPerCall)->Unit(benchmark::kMillisecond);

void BM_TenNamesOneConnection(benchmark::State& state) {
  SharedFixture();
  for (auto _ : state) {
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
    if (!bus.connected()) state.SkipWithError("no connection");
  }
}
BENCHMARK(BM_ConnectOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick::platform

BENCHMARK_MAIN();
