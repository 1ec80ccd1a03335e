// Parsers of /proc texts. Each takes the whole file as read and returns nullopt when the
// figure is missing or malformed; none does I/O.
#ifndef POLLWICK_PLATFORM_LINUX_PROC_PARSE_H_
#define POLLWICK_PLATFORM_LINUX_PROC_PARSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pollwick::platform {

// One "cpu" line of /proc/stat, in clock ticks (guest time is already within user and nice).
struct CpuTimes {
  uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  uint64_t Busy() const { return user + nice + system + irq + softirq + steal; }
  uint64_t Total() const { return Busy() + idle + iowait; }
};

// The "cpu" line (cpu < 0) or the "cpuN" line (cpu = N) of /proc/stat.
std::optional<CpuTimes> FindCpuTimes(std::string_view stat, int cpu);
// The numbers N of every "cpuN" line of /proc/stat, in file order.
std::vector<int> CpuNumbers(std::string_view stat);

// The first number after `key` on the line that starts with `key` followed by ':' or a
// blank: /proc/meminfo ("CommitLimit:  123 kB" gives 123), /proc/stat ("ctxt 42"),
// /proc/vmstat ("pgpgin 7").
std::optional<uint64_t> FindNamedValue(std::string_view text, std::string_view key);

// The first figure of /proc/uptime: seconds since boot.
std::optional<double> ParseUptime(std::string_view uptime);

// The total of scheduling entities (threads) in /proc/loadavg ("0.1 0.2 0.3 4/143 99": 143).
std::optional<uint64_t> ParseLoadavgThreads(std::string_view loadavg);

// Fields of /proc/PID/stat that the agent uses.
struct ProcessStat {
  std::string_view name;  // between the first "(" and the last ")"
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  uint64_t start_ticks = 0;  // start time after boot
  uint64_t rss_pages = 0;
};
std::optional<ProcessStat> ParseProcessStat(std::string_view stat);

// Sectors read plus sectors written (512-byte units) of `device` in /proc/diskstats.
std::optional<uint64_t> FindDiskSectors(std::string_view diskstats, std::string_view device);
// Device names of /proc/diskstats, in file order.
std::vector<std::string> DiskNames(std::string_view diskstats);

// Bytes received plus bytes sent by interface `name` in /proc/net/dev.
std::optional<uint64_t> FindInterfaceBytes(std::string_view net_dev, std::string_view name);
// Interface names of /proc/net/dev, in file order.
std::vector<std::string> InterfaceNames(std::string_view net_dev);

// Connections of /proc/net/tcp in state ESTABLISHED or CLOSE-WAIT (the MIB's tcpCurrEstab).
uint64_t CountEstablishedTcp(std::string_view net_tcp);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_PROC_PARSE_H_
