// The counters served on Linux and where each value comes from. Kinds: "instant" is valid
// after one collection; "rate" (per second) and "share" (of processor time, 0..100) need two.
//
// clang-format off
// object(instances)        counter                   kind     source and unit
// ------------------------ ------------------------- -------- ---------------------------------
// Processor(_Total|N)      % Processor Time          share    /proc/stat cpu line: user + nice +
//                                                             system + irq + softirq + steal of
//                                                             all that + idle + iowait
//                          % User Time               share    user + nice, of the same total
//                          % Privileged Time         share    system + irq + softirq, of it
//                          % Idle Time               share    idle + iowait, of it
// System                   System Up Time            instant  /proc/uptime, seconds
//                          Processes                 instant  numeric entries of /proc
//                          Threads                   instant  /proc/loadavg, all entities
//                          Processor Queue Length    instant  /proc/stat procs_running less the
//                                                             processors, at least 0
//                          Context Switches/sec      rate     /proc/stat ctxt
// Memory                   Commit Limit              instant  /proc/meminfo CommitLimit x 1024
//                          Committed Bytes           instant  Committed_AS x 1024
//                          Available Bytes           instant  MemAvailable x 1024
//                          Available MBytes          instant  MemAvailable / 1024, whole MB
//                          Cache Bytes               instant  (Cached + Buffers) x 1024
//                          Pages/sec                 rate     /proc/vmstat pgpgin + pgpgout (kB)
//                                                             in pages of the system
//                          % Committed Bytes In Use  instant  100 x Committed_AS / CommitLimit
//                                                             (over 100 when overcommitted)
// Paging File(_Total)      % Usage                   instant  100 x (SwapTotal - SwapFree) /
//                                                             SwapTotal; 0 without swap
// LogicalDisk(C:...Z:)     % Free Space              instant  statvfs of the drive's mount point:
//                                                             100 x f_bavail / f_blocks
//                          Free Megabytes            instant  f_bavail x f_frsize, whole MB
// PhysicalDisk(device)     Disk Bytes/sec            rate     /proc/diskstats sectors read +
//                                                             sectors written, x 512
// Network Interface(name)  Bytes Total/sec           rate     /proc/net/dev bytes received + sent
// Process(name)            Working Set               instant  /proc/PID/stat rss x page size
//                          % Processor Time          rate     /proc/PID/stat utime + stime, in
//                                                             % of one processor
// TCPv4                    Connections Established   instant  /proc/net/tcp entries in state
//                                                             ESTABLISHED or CLOSE-WAIT
// clang-format on
//
// Instances: processors by their number in /proc/stat, and _Total; the drive letters that the
// [Drives] map names ("C:"); every device of /proc/diskstats (disks and partitions alike);
// every interface of /proc/net/dev; processes by executable file name, several of one name
// told apart as name, name#1, name#2 in the order of their ids. A formatted percentage is
// capped at 100 unless the read asks otherwise.
#include "platform/linux/counter_catalogue.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/linux/counter_path.h"
#include "platform/linux/proc_parse.h"
#include "platform/linux/proc_processes.h"
#include "support/ascii.h"

namespace pollwick::platform {
namespace {

using IS = InstanceSet;
using CK = CounterKind;

constexpr std::array<const char*, kProcSourceCount> kSourcePaths = {
    "/proc/stat",   "/proc/meminfo",   "/proc/uptime",  "/proc/loadavg",
    "/proc/vmstat", "/proc/diskstats", "/proc/net/dev", "/proc/net/tcp"};

RawSample Instant(std::optional<double> value) {
  RawSample sample;
  if (value) {
    sample.status = kPdhCstatusValidData;
    sample.value = *value;
  }
  return sample;
}

RawSample Count(std::optional<uint64_t> count, uint64_t base = 0) {
  RawSample sample;
  if (count) {
    sample.status = kPdhCstatusValidData;
    sample.count = *count;
    sample.base = base;
  }
  return sample;
}

std::optional<uint64_t> Named(ProcSources& sources, ProcSource source, std::string_view key) {
  const std::optional<std::string_view> text = sources.Get(source);
  return text ? FindNamedValue(*text, key) : std::nullopt;
}

std::optional<double> MeminfoBytes(ProcSources& sources, std::string_view key) {
  const std::optional<uint64_t> kb = Named(sources, ProcSource::kMeminfo, key);
  return kb ? std::optional<double>(static_cast<double>(*kb) * 1024) : std::nullopt;
}

// --- Processor -------------------------------------------------------------------------

template <uint64_t (*Part)(const CpuTimes&)>
RawSample CpuShare(ProcSources& sources, const InstanceRef& cpu) {
  const std::optional<std::string_view> stat = sources.Get(ProcSource::kStat);
  const std::optional<CpuTimes> times = stat ? FindCpuTimes(*stat, cpu.number) : std::nullopt;
  return times ? Count(Part(*times), times->Total()) : RawSample();
}
uint64_t CpuBusy(const CpuTimes& t) { return t.Busy(); }
uint64_t CpuUser(const CpuTimes& t) { return t.user + t.nice; }
uint64_t CpuPrivileged(const CpuTimes& t) { return t.system + t.irq + t.softirq; }
uint64_t CpuIdle(const CpuTimes& t) { return t.idle + t.iowait; }

// --- System ----------------------------------------------------------------------------

RawSample UpTime(ProcSources& sources, const InstanceRef&) {
  const std::optional<std::string_view> text = sources.Get(ProcSource::kUptime);
  return Instant(text ? ParseUptime(*text) : std::nullopt);
}

RawSample Processes(ProcSources&, const InstanceRef&) {
  const std::optional<uint64_t> count = CountProcesses();
  return Instant(count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt);
}

RawSample Threads(ProcSources& sources, const InstanceRef&) {
  const std::optional<std::string_view> text = sources.Get(ProcSource::kLoadavg);
  const std::optional<uint64_t> threads = text ? ParseLoadavgThreads(*text) : std::nullopt;
  return Instant(threads ? std::optional<double>(static_cast<double>(*threads)) : std::nullopt);
}

RawSample ProcessorQueueLength(ProcSources& sources, const InstanceRef&) {
  const std::optional<std::string_view> stat = sources.Get(ProcSource::kStat);
  const std::optional<uint64_t> running =
      stat ? FindNamedValue(*stat, "procs_running") : std::nullopt;
  if (!running) return RawSample();
  const auto processors = static_cast<uint64_t>(CpuNumbers(*stat).size());
  return Instant(static_cast<double>(*running > processors ? *running - processors : 0));
}

RawSample ContextSwitches(ProcSources& sources, const InstanceRef&) {
  return Count(Named(sources, ProcSource::kStat, "ctxt"));
}

// --- Memory and paging file ------------------------------------------------------------

template <const char* Key>
RawSample MeminfoValue(ProcSources& sources, const InstanceRef&) {
  return Instant(MeminfoBytes(sources, Key));
}
constexpr char kCommitLimit[] = "CommitLimit";
constexpr char kCommitted[] = "Committed_AS";
constexpr char kAvailable[] = "MemAvailable";

RawSample AvailableMBytes(ProcSources& sources, const InstanceRef&) {
  const std::optional<uint64_t> kb = Named(sources, ProcSource::kMeminfo, "MemAvailable");
  return Instant(kb ? std::optional<double>(static_cast<double>(*kb / 1024)) : std::nullopt);
}

RawSample CacheBytes(ProcSources& sources, const InstanceRef&) {
  const std::optional<double> cached = MeminfoBytes(sources, "Cached");
  const std::optional<double> buffers = MeminfoBytes(sources, "Buffers");
  return Instant(cached && buffers ? std::optional<double>(*cached + *buffers) : std::nullopt);
}

RawSample PagesMoved(ProcSources& sources, const InstanceRef&) {
  const std::optional<uint64_t> in = Named(sources, ProcSource::kVmstat, "pgpgin");
  const std::optional<uint64_t> out = Named(sources, ProcSource::kVmstat, "pgpgout");
  return Count(in && out ? std::optional<uint64_t>(*in + *out) : std::nullopt);
}

std::optional<double> Percent(std::optional<double> part, std::optional<double> whole) {
  if (!part || !whole) return std::nullopt;
  return *whole > 0 ? 100 * *part / *whole : 0;
}

RawSample CommittedInUse(ProcSources& sources, const InstanceRef&) {
  return Instant(Percent(MeminfoBytes(sources, kCommitted), MeminfoBytes(sources, kCommitLimit)));
}

RawSample SwapUsage(ProcSources& sources, const InstanceRef&) {
  const std::optional<double> total = MeminfoBytes(sources, "SwapTotal");
  const std::optional<double> free = MeminfoBytes(sources, "SwapFree");
  return Instant(
      Percent(total && free ? std::optional<double>(*total - *free) : std::nullopt, total));
}

// --- Disks, network, TCP ---------------------------------------------------------------

std::optional<struct statvfs> DriveStat(const InstanceRef& drive) {
  struct statvfs info;
  if (statvfs(drive.mount_point.c_str(), &info) != 0) return std::nullopt;
  return info;
}

RawSample DriveFreePercent(ProcSources&, const InstanceRef& drive) {
  const std::optional<struct statvfs> info = DriveStat(drive);
  if (!info) return RawSample();
  return Instant(Percent(static_cast<double>(info->f_bavail), static_cast<double>(info->f_blocks)));
}

RawSample DriveFreeMegabytes(ProcSources&, const InstanceRef& drive) {
  const std::optional<struct statvfs> info = DriveStat(drive);
  if (!info) return RawSample();
  const uint64_t bytes = static_cast<uint64_t>(info->f_bavail) * info->f_frsize;
  return Instant(static_cast<double>(bytes >> 20));
}

RawSample DiskSectors(ProcSources& sources, const InstanceRef& disk) {
  const std::optional<std::string_view> text = sources.Get(ProcSource::kDiskstats);
  return Count(text ? FindDiskSectors(*text, disk.name) : std::nullopt);
}

RawSample InterfaceBytes(ProcSources& sources, const InstanceRef& interface) {
  const std::optional<std::string_view> text = sources.Get(ProcSource::kNetDev);
  return Count(text ? FindInterfaceBytes(*text, interface.name) : std::nullopt);
}

RawSample TcpEstablished(ProcSources& sources, const InstanceRef&) {
  const std::optional<std::string_view> text = sources.Get(ProcSource::kNetTcp);
  return Instant(text ? std::optional<double>(static_cast<double>(CountEstablishedTcp(*text)))
                      : std::nullopt);
}

// --- Process ---------------------------------------------------------------------------

// The stat of the process the instance was bound to; an ended process reads as no instance.
std::optional<ProcessStat> BoundProcessStat(const InstanceRef& process, RawSample* failure) {
  failure->status = kPdhCstatusNoInstance;
  const std::optional<std::string_view> text = process.stat ? process.stat->Read() : std::nullopt;
  return text ? ParseProcessStat(*text) : std::nullopt;
}

RawSample WorkingSet(ProcSources&, const InstanceRef& process) {
  RawSample failure;
  const std::optional<ProcessStat> stat = BoundProcessStat(process, &failure);
  if (!stat) return failure;
  static const auto page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
  return Instant(static_cast<double>(stat->rss_pages) * page_size);
}

RawSample ProcessTicks(ProcSources&, const InstanceRef& process) {
  RawSample failure;
  const std::optional<ProcessStat> stat = BoundProcessStat(process, &failure);
  if (!stat) return failure;
  return Count(stat->user_ticks + stat->system_ticks);
}

double PagesPerKilobyte() { return 1024.0 / static_cast<double>(sysconf(_SC_PAGESIZE)); }
double PercentPerTick() { return 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)); }

const std::vector<CounterDef>& Catalogue() {
  static const std::vector<CounterDef> catalogue = {
      {.object = "Processor", .counter = "% Processor Time", .instances = IS::kProcessors,
       .kind = CK::kTimeShare, .percent = true, .sample = CpuShare<CpuBusy>},
      {.object = "Processor", .counter = "% User Time", .instances = IS::kProcessors,
       .kind = CK::kTimeShare, .percent = true, .sample = CpuShare<CpuUser>},
      {.object = "Processor", .counter = "% Privileged Time", .instances = IS::kProcessors,
       .kind = CK::kTimeShare, .percent = true, .sample = CpuShare<CpuPrivileged>},
      {.object = "Processor", .counter = "% Idle Time", .instances = IS::kProcessors,
       .kind = CK::kTimeShare, .percent = true, .sample = CpuShare<CpuIdle>},
      {.object = "System", .counter = "System Up Time", .sample = UpTime},
      {.object = "System", .counter = "Processes", .sample = Processes},
      {.object = "System", .counter = "Threads", .sample = Threads},
      {.object = "System", .counter = "Processor Queue Length", .sample = ProcessorQueueLength},
      {.object = "System", .counter = "Context Switches/sec", .kind = CK::kRate,
       .sample = ContextSwitches},
      {.object = "Memory", .counter = "Commit Limit", .sample = MeminfoValue<kCommitLimit>},
      {.object = "Memory", .counter = "Committed Bytes", .sample = MeminfoValue<kCommitted>},
      {.object = "Memory", .counter = "Available Bytes", .sample = MeminfoValue<kAvailable>},
      {.object = "Memory", .counter = "Available MBytes", .sample = AvailableMBytes},
      {.object = "Memory", .counter = "Cache Bytes", .sample = CacheBytes},
      {.object = "Memory", .counter = "Pages/sec", .kind = CK::kRate, .scale = PagesPerKilobyte(),
       .sample = PagesMoved},
      {.object = "Memory", .counter = "% Committed Bytes In Use", .percent = true,
       .sample = CommittedInUse},
      {.object = "Paging File", .counter = "% Usage", .instances = IS::kPagingFiles,
       .percent = true, .sample = SwapUsage},
      {.object = "LogicalDisk", .counter = "% Free Space", .instances = IS::kDrives,
       .percent = true, .sample = DriveFreePercent},
      {.object = "LogicalDisk", .counter = "Free Megabytes", .instances = IS::kDrives,
       .sample = DriveFreeMegabytes},
      {.object = "PhysicalDisk", .counter = "Disk Bytes/sec", .instances = IS::kDisks,
       .kind = CK::kRate, .scale = 512, .sample = DiskSectors},
      {.object = "Network Interface", .counter = "Bytes Total/sec", .instances = IS::kInterfaces,
       .kind = CK::kRate, .sample = InterfaceBytes},
      {.object = "Process", .counter = "Working Set", .instances = IS::kProcesses,
       .sample = WorkingSet},
      {.object = "Process", .counter = "% Processor Time", .instances = IS::kProcesses,
       .kind = CK::kRate, .percent = true, .scale = PercentPerTick(), .sample = ProcessTicks},
      {.object = "TCPv4", .counter = "Connections Established", .sample = TcpEstablished},
  };
  return catalogue;
}

}  // namespace

std::optional<std::string_view> ProcSources::Get(ProcSource source) {
  Entry& entry = entries_[static_cast<size_t>(source)];
  if (entry.read_in != collection_) {
    if (!entry.file)
      entry.file = std::make_unique<ProcFile>(kSourcePaths[static_cast<size_t>(source)]);
    entry.content = entry.file->Read();
    entry.read_in = collection_;
  }
  return entry.content;
}

std::span<const CounterDef> CounterCatalogue() { return Catalogue(); }

const CounterDef* FindCounterDef(std::string_view object, std::string_view counter) {
  for (const CounterDef& def : Catalogue()) {
    if (EqualIgnoringAsciiCase(def.object, object) &&
        EqualIgnoringAsciiCase(def.counter, counter)) {
      return &def;
    }
  }
  return nullptr;
}

bool ObjectExists(std::string_view object) {
  return std::any_of(Catalogue().begin(), Catalogue().end(), [&](const CounterDef& def) {
    return EqualIgnoringAsciiCase(def.object, object);
  });
}

}  // namespace pollwick::platform
