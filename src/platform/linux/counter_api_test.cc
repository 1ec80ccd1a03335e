/*
 * Tests the Linux counter API against the live system. It covers path checks when adding counters,
 * a value from every catalogue counter, and the rule that rates need two collections but instant
 * values one. It also checks agreement with /proc and statvfs read directly, rounding of large
 * reads, refusal of closed and unknown handles, process instances bound to child processes, and
 * each object's instance list. The fixture opens one query per test and closes it at the end, and
 * the local machine name is prefixed to each path.
 */
#include "platform/counter_api.h"

#include "platform/linux/native.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/linux/counter_catalogue.h"
#include "platform/linux/testing/named_children.h"
#include "platform/linux/proc_file.h"
#include "platform/linux/proc_parse.h"
#include "platform/system_info.h"

namespace pollwick::platform {
namespace {

// With a machine named HOST, "\\Memory\\Commit Limit" becomes "\\\\HOST\\Memory\\Commit Limit".
std::string Local(std::string_view path) {
  return "\\\\" + LocalComputerName() + std::string(path);
}

// A key absent from /proc/meminfo reads as 0, which makes the comparison that uses it fail.
uint64_t MeminfoKb(std::string_view key) {
  std::string text;
  EXPECT_TRUE(ReadProcFileOnce("/proc/meminfo", &text));
  return FindNamedValue(text, key).value_or(0);
}

// A query that is closed at the end of the test.
class CounterApiTest : public ::testing::Test {
 protected:
  // A failed open stops the test before its body runs. The close at teardown must succeed, so a
  // test must not close the fixture's query itself.
  void SetUp() override { ASSERT_EQ(api_.OpenQuery(&query_), 0u); }
  void TearDown() override { EXPECT_EQ(api_.CloseQuery(query_), 0u); }

  // On failure the expectation is recorded and the returned handle stays null.
  CounterHandle Add(std::string_view path) {
    CounterHandle counter = nullptr;
    EXPECT_EQ(api_.AddCounter(query_, Local(path), &counter), 0u) << path;
    return counter;
  }
  PdhStatus Read(CounterHandle counter, uint32_t format, FmtCounterValue* value) {
    return api_.GetFormattedCounterValue(counter, format, value);
  }
  double ReadDouble(CounterHandle counter) {
    FmtCounterValue value;
    EXPECT_EQ(Read(counter, kPdhFmtDouble, &value), 0u);
    EXPECT_EQ(value.CStatus, 0u);
    return value.doubleValue;
  }

  CounterApi& api_ = SystemCounterApi();
  QueryHandle query_ = nullptr;
};

// "\\\\." and a path without a machine part both mean the local machine, and names match in any
// case. Trailing "\r\n" stays part of the counter name. Instance names that look like file paths
// are refused, because instances are only matched against the listed names.
TEST_F(CounterApiTest, AddCounterValidatesThePath) {
  const std::string name = LocalComputerName();
  struct Case {
    std::string path;
    PdhStatus status;
  } cases[] = {
      {Local("\\Processor(_total)\\% Processor Time"), 0},
      {Local("\\PROCESSOR(0)\\% processor time"), 0},
      {"\\\\.\\System\\System Up Time", 0},
      {"\\System\\System Up Time", 0},
      {"\\\\OTHERHOST\\Memory\\Committed Bytes", kPdhCstatusNoMachine},
      // Without its leading backslash the object runs into the machine: no counter is left.
      {"\\\\" + name + "Memory\\Committed Bytes", kPdhCstatusBadCountername},
      {"\\\\" + name, kPdhCstatusBadCountername},  // empty path
      {Local("\\Memory"), kPdhCstatusBadCountername},
      {Local("\\Memory\\Committed\\Bytes"), kPdhCstatusBadCountername},
      {Local("\\Memroy\\Committed Bytes"), kPdhCstatusNoObject},
      {Local("\\Memory\\Comitted Bytes"), kPdhCstatusNoCounter},
      {Local("\\Memory\\Committed Bytes\r\n"), kPdhCstatusNoCounter},
      {Local("\\Processor(_Total)\\Committed Bytes"), kPdhCstatusNoCounter},
      {Local("\\Processor(99999)\\% Processor Time"), kPdhCstatusNoInstance},
      {Local("\\Processor\\% Processor Time"), kPdhCstatusNoInstance},  // instance required
      {Local("\\Memory(_Total)\\Committed Bytes"), kPdhCstatusNoInstance},
      {Local("\\LogicalDisk(B:)\\% Free Space"), kPdhCstatusNoInstance},
      {Local("\\LogicalDisk(C)\\% Free Space"), kPdhCstatusNoInstance},
      // Instance names are only compared, never opened.
      {Local("\\Process(../../etc)\\Working Set"), kPdhCstatusNoInstance},
      {Local("\\Process(1/../../self)\\Working Set"), kPdhCstatusNoInstance},
      {Local("\\Network Interface(../../../etc/passwd)\\Bytes Total/sec"), kPdhCstatusNoInstance},
      {Local("\\PhysicalDisk(*)\\Disk Bytes/sec"), kPdhCstatusNoInstance},
  };
  for (const Case& c : cases) {
    CounterHandle counter = nullptr;
    EXPECT_EQ(api_.AddCounter(query_, c.path, &counter), c.status) << c.path;
    // A handle is written only when the path is accepted.
    EXPECT_EQ(counter != nullptr, c.status == 0) << c.path;
  }
}

// Each process counter is bound to the child started here, since another listed process might end
// during the test. An object that has instances but lists none right now is skipped.
TEST_F(CounterApiTest, EveryCatalogueCounterGivesAValueAfterTwoCollections) {
  // A process of a name of its own, sure to stay until the end of the test.
  testing::NamedChildren child("pollwick-catalogue-probe");
  ASSERT_GT(child.Start(), 0);
  std::vector<std::pair<std::string, CounterHandle>> counters;
  for (const CounterDef& def : CounterCatalogue()) {
    const std::vector<std::string> instances = EnumerateInstances(def.instances);
    if (def.instances != InstanceSet::kNone && instances.empty()) continue;
    std::string instance;
    if (def.instances == InstanceSet::kProcesses) {
      instance = "(" + child.Name() + ")";
    } else if (def.instances != InstanceSet::kNone) {
      instance = "(" + instances[0] + ")";
    }
    std::string path = "\\";
    path.append(def.object).append(instance).append("\\").append(def.counter);
    counters.emplace_back(path, Add(path));
  }
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  // The pause gives the second sample a later timestamp, so rate counters have a time difference
  // to divide by.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  for (const auto& [path, counter] : counters) {
    FmtCounterValue value;
    EXPECT_EQ(Read(counter, kPdhFmtDouble, &value), 0u) << path;
    EXPECT_EQ(value.CStatus, 0u) << path;
    EXPECT_GE(value.doubleValue, 0) << path;
  }
}

TEST_F(CounterApiTest, RatesNeedTwoCollectionsInstantValuesOne) {
  const CounterHandle cpu = Add("\\Processor(_Total)\\% Processor Time");
  const CounterHandle switches = Add("\\System\\Context Switches/sec");
  const CounterHandle uptime = Add("\\System\\System Up Time");

  FmtCounterValue value;
  // Before any collection even an instant counter has no valid sample.
  EXPECT_EQ(Read(uptime, kPdhFmtLarge, &value), kPdhInvalidData);  // nothing collected yet
  EXPECT_EQ(value.CStatus, kPdhCstatusInvalidData);

  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  for (CounterHandle rate : {cpu, switches}) {
    // CStatus is reset so the check proves that this read wrote it.
    value.CStatus = 0;
    EXPECT_EQ(Read(rate, kPdhFmtLarge, &value), kPdhInvalidData);
    EXPECT_EQ(value.CStatus, kPdhCstatusInvalidData);
  }
  EXPECT_EQ(Read(uptime, kPdhFmtLarge, &value), 0u);
  EXPECT_EQ(value.CStatus, 0u);
  EXPECT_GT(value.largeValue, 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  EXPECT_EQ(Read(cpu, kPdhFmtLarge, &value), 0u);
  EXPECT_EQ(value.CStatus, 0u);
  EXPECT_GE(value.largeValue, 0);
  EXPECT_LE(value.largeValue, 100);
  EXPECT_GT(ReadDouble(switches), 0);  // the sleep alone switches context
}

// Brackets a busy loop between two collections with direct reads of /proc/stat taken just outside
// them. The expected share therefore covers slightly more time than the counter's, hence the
// 10-point tolerance. Values that move while the test runs get tolerances of 256 MB, 256 MB of
// available memory and 2 s of uptime.
TEST_F(CounterApiTest, ValuesAgreeWithProcReadDirectly) {
  const CounterHandle limit = Add("\\Memory\\Commit Limit");
  const CounterHandle committed = Add("\\Memory\\Committed Bytes");
  const CounterHandle available = Add("\\Memory\\Available MBytes");
  const CounterHandle uptime = Add("\\System\\System Up Time");
  const CounterHandle cpu = Add("\\Processor(_Total)\\% Processor Time");
  const CounterHandle idle = Add("\\Processor(_Total)\\% Idle Time");
  const CounterHandle drive = Add("\\LogicalDisk(C:)\\% Free Space");

  auto cpu_times = [] {
    std::string stat;
    EXPECT_TRUE(ReadProcFileOnce("/proc/stat", &stat));
    return FindCpuTimes(stat, -1).value_or(CpuTimes());
  };
  const CpuTimes before = cpu_times();
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  // Keep one processor busy for a while, so the share is well above nothing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
  }
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  const CpuTimes after = cpu_times();

  FmtCounterValue value;
  EXPECT_EQ(Read(limit, kPdhFmtLarge, &value), 0u);
  // The commit limit is expected to match exactly, converted from kB to bytes as the catalogue
  // does.
  EXPECT_EQ(value.largeValue, static_cast<int64_t>(MeminfoKb("CommitLimit") * 1024));
  EXPECT_NEAR(ReadDouble(committed), MeminfoKb("Committed_AS") * 1024.0, 256e6);
  EXPECT_NEAR(ReadDouble(available), MeminfoKb("MemAvailable") / 1024.0, 256);
  std::string text;
  ASSERT_TRUE(ReadProcFileOnce("/proc/uptime", &text));
  EXPECT_NEAR(ReadDouble(uptime), ParseUptime(text).value_or(0), 2);

  const double expected = 100.0 * static_cast<double>(after.Busy() - before.Busy()) /
                          static_cast<double>(after.Total() - before.Total());
  EXPECT_NEAR(ReadDouble(cpu), expected, 10);
  // Busy and idle come from the same samples over the same base delta, so the two shares must add
  // up to 100.
  EXPECT_NEAR(ReadDouble(cpu) + ReadDouble(idle), 100, 0.001);

  struct statvfs root;
  ASSERT_EQ(statvfs("/", &root), 0);
  // With no config mapping, C: falls back to "/", so the drive's free share must match statvfs of
  // "/".
  EXPECT_NEAR(ReadDouble(drive), 100.0 * root.f_bavail / root.f_blocks, 1);
}

// The same uptime sample read three ways: rounded, as a double and truncated. The large reads must
// equal std::llround and a plain cast of the double.
TEST_F(CounterApiTest, LargeRoundsTheValueThatDoubleGives) {
  const CounterHandle uptime = Add("\\System\\System Up Time");  // seconds with a fraction
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  FmtCounterValue large, real, truncated;
  ASSERT_EQ(Read(uptime, kPdhFmtLarge, &large), 0u);
  ASSERT_EQ(Read(uptime, kPdhFmtDouble, &real), 0u);
  // 0x1000 is the no-rounding format flag, which truncates instead.
  ASSERT_EQ(Read(uptime, kPdhFmtLarge | 0x1000 /* no rounding */, &truncated), 0u);
  EXPECT_EQ(large.largeValue, std::llround(real.doubleValue));
  EXPECT_EQ(truncated.largeValue, static_cast<int64_t>(real.doubleValue));

  FmtCounterValue value;
  EXPECT_EQ(Read(uptime, 0, &value), kPdhInvalidArgument);
  EXPECT_EQ(Read(uptime, kPdhFmtLarge | kPdhFmtDouble, &value), kPdhInvalidArgument);
  EXPECT_EQ(Read(uptime, kPdhFmtLarge, nullptr), kPdhInvalidArgument);
}

// Null handles are refused by every call. After CloseQuery, the query handle and the counter
// handle added to it are refused too, even though a new query has been opened in the meantime.
TEST(CounterApiHandleTest, ClosedAndUnknownHandlesAreRefused) {
  CounterApi& api = SystemCounterApi();
  EXPECT_EQ(api.CloseQuery(nullptr), kPdhInvalidHandle);
  CounterHandle counter = nullptr;
  EXPECT_EQ(api.AddCounter(nullptr, Local("\\Memory\\Commit Limit"), &counter), kPdhInvalidHandle);
  EXPECT_EQ(api.CollectQueryData(nullptr), kPdhInvalidHandle);
  FmtCounterValue value;
  EXPECT_EQ(api.GetFormattedCounterValue(nullptr, kPdhFmtLarge, &value), kPdhInvalidHandle);

  QueryHandle query = nullptr;
  ASSERT_EQ(api.OpenQuery(&query), 0u);
  EXPECT_EQ(api.CollectQueryData(query), kPdhNoData);  // no counters yet
  ASSERT_EQ(api.AddCounter(query, Local("\\Memory\\Commit Limit"), &counter), 0u);
  ASSERT_EQ(api.CloseQuery(query), 0u);

  QueryHandle next = nullptr;
  ASSERT_EQ(api.OpenQuery(&next), 0u);
  EXPECT_NE(next, query);  // a closed query's handle is never handed out again
  EXPECT_EQ(api.CloseQuery(query), kPdhInvalidHandle);
  EXPECT_EQ(api.CollectQueryData(query), kPdhInvalidHandle);
  EXPECT_EQ(api.GetFormattedCounterValue(counter, kPdhFmtLarge, &value), kPdhInvalidHandle);
  EXPECT_EQ(api.AddCounter(query, Local("\\Memory\\Commit Limit"), &counter), kPdhInvalidHandle);
  EXPECT_EQ(api.CloseQuery(next), 0u);
}

// Two children of one name are listed as name and name#1, ordered by their ids, and no name#2
// exists. The process running these tests is expected under the name pollwick_tests.
TEST_F(CounterApiTest, ProcessInstancesFollowTheirProcess) {
  testing::NamedChildren children("pollwick-counter-probe");
  ASSERT_GT(children.Start(), 0);
  ASSERT_GT(children.Start(), 0);

  const std::vector<std::string> instances = EnumerateInstances(InstanceSet::kProcesses);
  auto listed = [&](const std::string& name) {
    return std::find(instances.begin(), instances.end(), name) != instances.end();
  };
  EXPECT_TRUE(listed(children.Name()));
  EXPECT_TRUE(listed(children.Name() + "#1"));
  EXPECT_FALSE(listed(children.Name() + "#2"));
  EXPECT_TRUE(listed("pollwick_tests"));

  const std::string first = "\\Process(" + children.Name() + ")\\Working Set";
  const std::string second = "\\Process(" + children.Name() + "#1)\\% Processor Time";
  const CounterHandle working_set = Add(first);
  const CounterHandle cpu = Add(second);
  CounterHandle missing = nullptr;
  EXPECT_EQ(
      api_.AddCounter(query_, Local("\\Process(" + children.Name() + "#2)\\Working Set"), &missing),
      kPdhCstatusNoInstance);

  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  EXPECT_GT(ReadDouble(working_set), 0);
  // The children spend their time sleeping, so their processor share stays small.
  EXPECT_LT(ReadDouble(cpu), 5);  // sleep(1) sleeps

  // A process that has ended is no instance any more, even if its id comes back.
  children.StopAll();
  ASSERT_EQ(api_.CollectQueryData(query_), 0u);
  FmtCounterValue value;
  // An ended process makes the read fail with kPdhInvalidData, while CStatus gives the finer
  // reason, kPdhCstatusNoInstance.
  EXPECT_EQ(Read(working_set, kPdhFmtLarge, &value), kPdhInvalidData);
  EXPECT_EQ(value.CStatus, kPdhCstatusNoInstance);
  EXPECT_EQ(Read(cpu, kPdhFmtDouble, &value), kPdhInvalidData);
  EXPECT_EQ(value.CStatus, kPdhCstatusNoInstance);
}

// Processors list _Total first and then one entry per online processor. Paging files list only
// _Total, and the tests expect drive C: and interface lo to be present.
TEST(CounterInstancesTest, ObjectsListTheirInstances) {
  const std::vector<std::string> processors = EnumerateInstances(InstanceSet::kProcessors);
  ASSERT_FALSE(processors.empty());
  EXPECT_EQ(processors[0], "_Total");
  EXPECT_EQ(processors.size(), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)) + 1);
  EXPECT_EQ(EnumerateInstances(InstanceSet::kPagingFiles), std::vector<std::string>{"_Total"});
  const std::vector<std::string> drives = EnumerateInstances(InstanceSet::kDrives);
  EXPECT_NE(std::find(drives.begin(), drives.end(), "C:"), drives.end());
  const std::vector<std::string> interfaces = EnumerateInstances(InstanceSet::kInterfaces);
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "lo"), interfaces.end());
  EXPECT_TRUE(EnumerateInstances(InstanceSet::kNone).empty());
}

}  // namespace
}  // namespace pollwick::platform
