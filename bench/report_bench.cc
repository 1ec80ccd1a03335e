// Cost of the process report (command 6) with 20 names over the real system, against one
// scan of the process list, which the report takes once, and against the least a scan can
// do: one readlink of each process's executable link. The first difference is the matching
// of the names against the list and the building of the text; the second, what naming the
// processes without a readable link (kernel threads) costs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include <string>
#include <vector>

#include "platform/system.h"
#include "service/status_reports.h"

namespace pollwick {
namespace {

// 19 names that match nothing (each one is compared with the whole list) and this
// benchmark's own executable.
TArgv TwentyNameReport(const std::string& option) {
  TArgv argv = {"Wisp", "6", option};
  for (int i = 1; i <= 19; ++i) argv.push_back("absent-process-" + std::to_string(i));
  argv.push_back("pollwick_bench");
  return argv;
}

void BM_CheckProcessesTwentyNames(benchmark::State& state) {
  const TArgv argv = TwentyNameReport(state.range(0) != 0 ? "SHOWALL" : "");
  const auto system = platform::NewSystem();
  for (auto _ : state) benchmark::DoNotOptimize(CheckProcesses(argv, *system));
}
BENCHMARK(BM_CheckProcessesTwentyNames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A fresh list each time, as the report takes it.
void BM_ProcessListScan(benchmark::State& state) {
  const auto system = platform::NewSystem();
  size_t processes = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    benchmark::DoNotOptimize(system->RunningProcesses(&names));
    processes = names.size();
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessListScan)->Unit(benchmark::kMicrosecond);

// One readlink of /proc/PID/exe per process, nothing else.
void BM_ExecutableLinkScan(benchmark::State& state) {
  size_t processes = 0;
  for (auto _ : state) {
    processes = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) break;
    while (const dirent* entry = readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      char link[sizeof entry->d_name + 4];
      char target[PATH_MAX];
      std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
      benchmark::DoNotOptimize(readlinkat(dirfd(proc), link, target, sizeof target));
      ++processes;
    }
    closedir(proc);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ExecutableLinkScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick
