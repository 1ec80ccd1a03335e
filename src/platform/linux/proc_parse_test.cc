/*
 * Feeds fixed samples of /proc texts to the parsers and checks the figures, the names found in
 * file order, and the nullopt results for missing or malformed input.
 */
#include "platform/linux/proc_parse.h"

#include <gtest/gtest.h>

namespace pollwick::platform {
namespace {

// An aggregate line and two per-CPU lines with ten columns each, followed by non-CPU lines that
// FindCpuTimes and CpuNumbers must skip.
constexpr std::string_view kStat =
    "cpu  100 5 30 800 20 3 2 7 0 0\n"
    "cpu0 60 5 20 400 10 2 1 4 0 0\n"
    "cpu1 40 0 10 400 10 1 1 3 0 0\n"
    "intr 1972947 0 0 0\n"
    "ctxt 4358756\n"
    "procs_running 4\n"
    "procs_blocked 0\n";

TEST(ProcParseTest, ReadsCpuLines) {
  const std::optional<CpuTimes> total = FindCpuTimes(kStat, -1);
  ASSERT_TRUE(total);
  // Busy leaves out idle (800) and iowait (20): 100+5+30+3+2+7 = 147.
  EXPECT_EQ(total->Busy(), 100u + 5 + 30 + 3 + 2 + 7);
  EXPECT_EQ(total->Total(), total->Busy() + 800 + 20);
  const std::optional<CpuTimes> cpu1 = FindCpuTimes(kStat, 1);
  ASSERT_TRUE(cpu1);
  EXPECT_EQ(cpu1->user, 40u);
  EXPECT_EQ(cpu1->steal, 3u);
  EXPECT_FALSE(FindCpuTimes(kStat, 2));
  // The aggregate "cpu" line is not a numbered CPU.
  EXPECT_EQ(CpuNumbers(kStat), (std::vector<int>{0, 1}));

  // Old kernels have seven columns: no steal time.
  const std::optional<CpuTimes> old = FindCpuTimes("cpu 1 2 3 4 5 6 7\n", -1);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->steal, 0u);
  // 1+2+3+4+5+6+7 = 28, with steal staying 0 because there is no eighth column.
  EXPECT_EQ(old->Total(), 28u);
  // One malformed column fails the whole line rather than giving a partial result.
  EXPECT_FALSE(FindCpuTimes("cpu 1 2 3 x 5 6 7\n", -1));
}

TEST(ProcParseTest, NamedValuesMatchWholeKeys) {
  constexpr std::string_view kMeminfo =
      "MemAvailable:   23557516 kB\n"
      "SwapCached:            0 kB\n"
      "Cached:           997548 kB\n"
      "CommitLimit:    12341768 kB\n"
      "Committed_AS:     852832 kB\n";
  struct Case {
    std::string_view text, key;
    std::optional<uint64_t> value;
  } cases[] = {
      {kMeminfo, "CommitLimit", 12341768},
      {kMeminfo, "Committed_AS", 852832},
      {kMeminfo, "Cached", 997548},  // not SwapCached
      {kMeminfo, "Commit", std::nullopt},
      {kMeminfo, "Buffers", std::nullopt},
      {kStat, "ctxt", 4358756},
      {kStat, "procs_running", 4},
      {"pgpgin 7\npgpgout 9", "pgpgout", 9},  // last line without a line end
  };
  // "Commit" fails because the next character on the CommitLimit line is 'L', and "Cached" does
  // not pick up the SwapCached line.
  for (const Case& c : cases) EXPECT_EQ(FindNamedValue(c.text, c.key), c.value) << c.key;
}

TEST(ProcParseTest, SmallFiles) {
  EXPECT_EQ(ParseUptime("1515.68 2436.67\n"), 1515.68);
  EXPECT_FALSE(ParseUptime(""));
  EXPECT_EQ(ParseLoadavgThreads("2.58 1.02 0.52 4/143 14072\n"), 143u);
  EXPECT_FALSE(ParseLoadavgThreads("2.58 1.02 0.52\n"));
}

TEST(ProcParseTest, ProcessStatNameRunsToTheLastParenthesis) {
  // A process may name itself with blanks and parentheses.
  const std::optional<ProcessStat> stat = ParseProcessStat(
      "4242 (a) b) (c) S 1 4242 4242 0 -1 4194560 100 0 0 0 17 5 0 0 20 0 1 0 99887 "
      "8192000 321 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
  ASSERT_TRUE(stat);
  // The name runs from the first '(' to the last ')', so the inner ") " and " (" stay in it.
  EXPECT_EQ(stat->name, "a) b) (c");
  EXPECT_EQ(stat->user_ticks, 17u);
  EXPECT_EQ(stat->system_ticks, 5u);
  EXPECT_EQ(stat->start_ticks, 99887u);
  EXPECT_EQ(stat->rss_pages, 321u);
  // Too few fields after the name to reach rss.
  EXPECT_FALSE(ParseProcessStat("4242 (cut short) S 1 2 3\n"));
  EXPECT_FALSE(ParseProcessStat("4242 no name\n"));
}

TEST(ProcParseTest, DevicesInterfacesAndConnections) {
  constexpr std::string_view kDiskstats =
      "   7       0 loop0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
      " 259       0 nvme0n1 2213 11 180236 512 5010 3311 248384 3022 0 4700 3534 0 0 0 0 0 0\n";
  EXPECT_EQ(FindDiskSectors(kDiskstats, "nvme0n1"), 180236u + 248384);
  EXPECT_FALSE(FindDiskSectors(kDiskstats, "sda"));
  EXPECT_EQ(DiskNames(kDiskstats), (std::vector<std::string>{"loop0", "nvme0n1"}));

  constexpr std::string_view kNetDev =
      "Inter-|   Receive                            |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets\n"
      "    lo:    4947      57    0    0    0     0          0         0     4947      57    0 "
      "0 0 0 0 0\n"
      "  eth0: 208979225 3775 0 0 0 0 0 0 144197 1990 0 0 0 0 0 0\n";
  EXPECT_EQ(FindInterfaceBytes(kNetDev, "eth0"), 208979225u + 144197);
  EXPECT_EQ(FindInterfaceBytes(kNetDev, "lo"), 4947u * 2);
  // The header line has no colon, so "face" is never an interface.
  EXPECT_FALSE(FindInterfaceBytes(kNetDev, "face"));
  EXPECT_EQ(InterfaceNames(kNetDev), (std::vector<std::string>{"lo", "eth0"}));

  constexpr std::string_view kTcp =
      "  sl  local_address rem_address   st tx_queue rx_queue\n"
      "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000\n"   // listening
      "   1: 0100007F:04E0 0100007F:A1B2 01 00000000:00000000\n"   // established
      "   2: 0100007F:04E0 0100007F:A1B4 08 00000000:00000000\n"   // close wait
      "   3: 0100007F:04E0 0100007F:A1B6 06 00000000:00000000\n";  // time wait
  // Only states 01 and 08 count; the listening (0A) and time-wait (06) lines are left out.
  EXPECT_EQ(CountEstablishedTcp(kTcp), 2u);
}

}  // namespace
}  // namespace pollwick::platform
