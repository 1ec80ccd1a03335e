// Cost of the Linux counter layer: the sampler's pass over its four standing counters, the
// reads of the three /proc files behind them (kept open or opened each time), a one-shot
// query, and one scan of the process list.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/counter_api.h"
#include "platform/system.h"
#include "testing/real_system.h"
#include "platform/linux/proc_file.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;

// Prefixes a counter path with two backslashes and the local computer name, so \Memory\Committed
// Bytes on a machine named box becomes \\box\Memory\Committed Bytes.
std::string Local(const std::string& path) {
  return "\\\\" + RealSystem().LocalComputerName() + path;
}

// Sets up the four counters once, then times one collection plus a formatted read of each counter.
// A failed AddCounter skips the benchmark with an error instead of timing a partial set.
void BM_SamplingPass(benchmark::State& state) {
  CounterApi& api = RealSystem().Counters();
  QueryHandle query = nullptr;
  api.OpenQuery(&query);
  std::vector<CounterHandle> counters(4);
  const char* paths[] = {"\\Processor(_total)\\% Processor Time", "\\System\\System Up Time",
                         "\\Memory\\Commit Limit", "\\Memory\\Committed Bytes"};
  for (int i = 0; i < 4; ++i) {
    if (api.AddCounter(query, Local(paths[i]), &counters[i]) != 0) {
      state.SkipWithError("AddCounter failed");
      return;
    }
  }
  // One collection runs before the loop, so no timed pass is the query's first.
  api.CollectQueryData(query);
  FmtCounterValue value;
  for (auto _ : state) {
    api.CollectQueryData(query);
    for (CounterHandle counter : counters) {
      api.GetFormattedCounterValue(counter, kPdhFmtLarge, &value);
      benchmark::DoNotOptimize(value);
    }
  }
  api.CloseQuery(query);
}
BENCHMARK(BM_SamplingPass);

const char* const kSampledFiles[] = {"/proc/stat", "/proc/uptime", "/proc/meminfo"};

// Opens each file once in setup and times only repeated Read calls, for comparison with reopening
// each file every time below.
void BM_ReadSampledFilesKeptOpen(benchmark::State& state) {
  std::vector<std::unique_ptr<ProcFile>> files;
  for (const char* path : kSampledFiles) files.push_back(std::make_unique<ProcFile>(path));
  for (auto _ : state) {
    for (auto& file : files) benchmark::DoNotOptimize(file->Read());
  }
}
BENCHMARK(BM_ReadSampledFilesKeptOpen);

// Opens, reads and closes each file on every iteration. The same content buffer is reused across
// all reads.
void BM_ReadSampledFilesOpenedEachTime(benchmark::State& state) {
  std::string content;
  for (auto _ : state) {
    for (const char* path : kSampledFiles) {
      benchmark::DoNotOptimize(ReadProcFileOnce(path, &content));
    }
  }
}
BENCHMARK(BM_ReadSampledFilesOpenedEachTime);

// Times a whole query's life for one counter: open, add, collect, format and close.
void BM_OneShotQuery(benchmark::State& state) {
  CounterApi& api = RealSystem().Counters();
  const std::string path = Local("\\Memory\\Committed Bytes");
  FmtCounterValue value;
  for (auto _ : state) {
    QueryHandle query = nullptr;
    CounterHandle counter = nullptr;
    api.OpenQuery(&query);
    api.AddCounter(query, path, &counter);
    api.CollectQueryData(query);
    api.GetFormattedCounterValue(counter, kPdhFmtDouble, &value);
    api.CloseQuery(query);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_OneShotQuery);

// Because names is reused, the reported process count comes from the last iteration's scan.
void BM_RunningProcesses(benchmark::State& state) {
  std::vector<std::string> names;
  for (auto _ : state) benchmark::DoNotOptimize(RealSystem().RunningProcesses(&names));
  state.counters["processes"] = static_cast<double>(names.size());
}
BENCHMARK(BM_RunningProcesses)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pollwick::platform
