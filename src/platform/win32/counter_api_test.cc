// pdh.dll through the counter interface. Under Wine only two counters exist, processor time
// and up time, so those are the ones used here.
#include "platform/counter_api.h"
#include "platform/win32/native.h"

#include <gtest/gtest.h>

#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

std::string FullPath(const std::string& path) { return "\\\\" + LocalComputerName() + path; }

TEST(CounterApiTest, SamplesCountersByTheirFullPath) {
  CounterApi& api = SystemCounterApi();
  QueryHandle query = nullptr;
  ASSERT_EQ(api.OpenQuery(&query), 0u);
  CounterHandle cpu = nullptr;
  CounterHandle uptime = nullptr;
  ASSERT_EQ(api.AddCounter(query, FullPath("\\Processor(_Total)\\% Processor Time"), &cpu), 0u);
  ASSERT_EQ(api.AddCounter(query, FullPath("\\System\\System Up Time"), &uptime), 0u);
  ASSERT_EQ(api.CollectQueryData(query), 0u);
  ASSERT_EQ(api.CollectQueryData(query), 0u);

  CounterValue value;
  EXPECT_EQ(api.GetFormattedCounterValue(cpu, kPdhFmtLarge, &value), 0u);
  EXPECT_LE(value.CStatus, kPdhCstatusNewData);
  EXPECT_GE(value.largeValue, 0);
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
  EXPECT_NE(api.AddCounter(query, FullPath("\\No Such Object\\No Such Counter"), &counter), 0u);
  EXPECT_NE(api.AddCounter(query, "\\\\" + LocalComputerName(), &counter), 0u);
  EXPECT_EQ(api.CloseQuery(query), 0u);
  EXPECT_EQ(api.CloseQuery(nullptr), kPdhInvalidHandle);
}

}  // namespace
}  // namespace pollwick::platform
