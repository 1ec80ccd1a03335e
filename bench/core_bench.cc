// Cost of the request core: dispatching a request and averaging the full history ring.
#include <benchmark/benchmark.h>

#include "service/request.h"
#include "support/circular_buffer.h"
#include "testing/fake_commands.h"
#include "testing/fake_system.h"

namespace pollwick {
namespace {

// Each iteration passes one request through ProcessRequest against the fake system and command
// doubles. The password is the same text that begins both captured requests. The doubles and argv
// are built once outside the timed loop, so only the dispatch is measured.
void BM_ProcessRequest(benchmark::State& state, std::string request) {
  testing::FakeSystem system;
  testing::FakeCommands commands;
  const std::string password = "Wisp";
  TArgv argv;
  for (auto _ : state) {
    std::string reply = ProcessRequest(system, request, password, argv, commands);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK_CAPTURE(BM_ProcessRequest, Command1, std::string("Wisp&1"));
BENCHMARK_CAPTURE(BM_ProcessRequest, TwentyFields,
                  std::string("Wisp&6&SHOWALL&init&sshd&cron&rsyslogd&dbus-daemon&systemd-udevd&"
                              "agetty&bash&postgres&nginx&redis-server&memcached&sleep&python3&"
                              "node&java&containerd"));

// The ring gets 20000 values cycling through 0 to 100, which is more than the 17280 it was built
// with, so the timed Average over 17280 reads a full ring.
void BM_AverageFullRing(benchmark::State& state) {
  TCircularBuffer ring(17280);
  for (int32_t i = 0; i < 20000; ++i) ring.Add(i % 101);
  for (auto _ : state) benchmark::DoNotOptimize(ring.Average(17280));
}
BENCHMARK(BM_AverageFullRing);

}  // namespace
}  // namespace pollwick

BENCHMARK_MAIN();
