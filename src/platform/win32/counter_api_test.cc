// pdh.dll through the counter interface. Under Wine only two counters exist, processor time
// and up time, so those are the ones used here.
#include "platform/counter_api.h"
#include "platform/win32/native.h"

#include <gtest/gtest.h>

#include "counters/pdh_check.h"
#include "platform/system_info.h"
#include "testing/real_system.h"

namespace pollwick::platform {
namespace {

using pollwick::testing::RealSystem;

// Prefixes the local machine, so "\System\System Up Time" becomes \\NAME\System\System Up Time,
// the full-path form that AddCounter is given.
std::string FullPath(const std::string& path) {
  return "\\\\" + RealSystem().LocalComputerName() + path;
}

TEST(CounterApiTest, SamplesCountersByTheirFullPath) {
  CounterApi& api = SystemCounterApi();
  QueryHandle query = nullptr;
  ASSERT_EQ(api.OpenQuery(&query), 0u);
  CounterHandle cpu = nullptr;
  CounterHandle uptime = nullptr;
  ASSERT_EQ(api.AddCounter(query, FullPath("\\Processor(_Total)\\% Processor Time"), &cpu), 0u);
  ASSERT_EQ(api.AddCounter(query, FullPath("\\System\\System Up Time"), &uptime), 0u);
  // Two collections: processor time is a rate, and PDH needs two samples before it can format a
  // value from their difference.
  ASSERT_EQ(api.CollectQueryData(query), 0u);
  ASSERT_EQ(api.CollectQueryData(query), 0u);

  FmtCounterValue value;
  EXPECT_EQ(api.GetFormattedCounterValue(cpu, kPdhFmtLarge, &value), 0u);
  // A status at or below kPdhCstatusNewData counts as a valid sample.
  EXPECT_LE(value.CStatus, kPdhCstatusNewData);
  EXPECT_GE(value.largeValue, 0);
  // Percent of processor time, so 0 to 100 as a large integer.
  EXPECT_LE(value.largeValue, 100);
  EXPECT_EQ(api.GetFormattedCounterValue(uptime, kPdhFmtLarge, &value), 0u);
  EXPECT_LE(value.CStatus, kPdhCstatusNewData);
  EXPECT_GT(value.largeValue, 0);
  EXPECT_EQ(api.CloseQuery(query), 0u);
}

TEST(CounterApiTest, FailuresAreStatuses) {
  CounterApi& api = SystemCounterApi();
  QueryHandle query = nullptr;
  ASSERT_EQ(api.OpenQuery(&query), 0u);
  CounterHandle counter = nullptr;
  // Both an unknown object and a path that names only the machine give a nonzero status instead of
  // throwing.
  EXPECT_NE(api.AddCounter(query, FullPath("\\No Such Object\\No Such Counter"), &counter), 0u);
  EXPECT_NE(api.AddCounter(query, "\\\\" + RealSystem().LocalComputerName(), &counter), 0u);
  EXPECT_EQ(api.CloseQuery(query), 0u);
  // Closing a null query reports kPdhInvalidHandle, a status like every other failure.
  EXPECT_EQ(api.CloseQuery(nullptr), kPdhInvalidHandle);
}

// The sampled counters by their English paths, whatever the language of the system (the
// German-locale run repeats this test).
TEST(SystemLocaleTest, SampledCountersByTheirEnglishPaths) {
  CounterApi& api = SystemCounterApi();
  QueryHandle query = nullptr;
  ASSERT_EQ(api.OpenQuery(&query), 0u);
  CounterHandle counter = nullptr;
  // The English lookup must exist (not nullopt) and succeed, whatever the system language.
  EXPECT_EQ(
      api.AddEnglishCounter(query, FullPath("\\Processor(_Total)\\% Processor Time"), &counter),
      std::optional<PdhStatus>(0));
  for (const char* path : {"\\Processor(_Total)\\% Processor Time", "\\System\\System Up Time"}) {
    // AddCounterOrEnglish must reach status 0 for each English path, on a localized system as
    // well.
    EXPECT_EQ(AddCounterOrEnglish(api, query, FullPath(path), &counter), 0u) << path;
  }
  EXPECT_EQ(api.CloseQuery(query), 0u);
}

}  // namespace
}  // namespace pollwick::platform
