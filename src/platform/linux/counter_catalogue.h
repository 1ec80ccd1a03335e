// The counters this computer serves, written once as a table (counter_catalogue.cc), and
// what it takes to sample them: the system-wide /proc files of a query and the instances of
// each object.
#ifndef POLLWICK_PLATFORM_LINUX_COUNTER_CATALOGUE_H_
#define POLLWICK_PLATFORM_LINUX_COUNTER_CATALOGUE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/counter_api.h"
#include "platform/linux/proc_file.h"

namespace pollwick::platform {

// System-wide files a counter reads.
enum class ProcSource { kStat, kMeminfo, kUptime, kLoadavg, kVmstat, kDiskstats, kNetDev, kNetTcp };
inline constexpr size_t kProcSourceCount = 8;

// The system-wide files of one query: opened on first use and kept open, each read at most
// once per collection however many counters use it.
class ProcSources {
 public:
  void BeginCollection() { ++collection_; }
  std::optional<std::string_view> Get(ProcSource source);

 private:
  struct Entry {
    std::unique_ptr<ProcFile> file;
    uint64_t read_in = 0;  // the collection of `content`
    std::optional<std::string_view> content;
  };
  uint64_t collection_ = 1;
  std::array<Entry, kProcSourceCount> entries_;
};

// One instance of an object, as the layer enumerated it.
struct InstanceRef {
  std::string name;                // the instance's own name ("_Total", "C:", "eth0")
  int number = -1;                 // cpu number (-1 for _Total), drive letter or pid
  std::string mount_point;         // of a drive
  std::unique_ptr<ProcFile> stat;  // /proc/PID/stat of a process, opened when added
};

// One raw sample of a counter.
struct RawSample {
  PdhStatus status = kPdhCstatusInvalidData;  // 0 when the sample was taken
  double value = 0;                           // instant value
  uint64_t count = 0;                         // cumulative count (rates, shares of time)
  uint64_t base = 0;                          // cumulative elapsed time (shares of time)
  double time = 0;                            // seconds, monotonic: when it was taken
};

// How a value follows from raw samples.
enum class CounterKind {
  kInstant,    // the last sample's value; valid after one collection
  kRate,       // change of count / seconds between them x scale; needs two collections
  kTimeShare,  // 100 x change of count / change of base, within 0..100; needs two
};

// Which instances an object has.
enum class InstanceSet {
  kNone,
  kProcessors,
  kPagingFiles,
  kDrives,
  kDisks,
  kInterfaces,
  kProcesses
};

struct CounterDef {
  std::string_view object;
  std::string_view counter;
  InstanceSet instances = InstanceSet::kNone;
  CounterKind kind = CounterKind::kInstant;
  bool percent = false;  // a percentage: formatted values are capped at 100 unless asked not to
  double scale = 1;      // of a rate
  RawSample (*sample)(ProcSources& sources, const InstanceRef& instance);
};

std::span<const CounterDef> CounterCatalogue();

// The definition of `counter` of `object` (both without regard to case), or nullptr.
const CounterDef* FindCounterDef(std::string_view object, std::string_view counter);
bool ObjectExists(std::string_view object);

// The names of the current instances of `set`, in the order the system gives them.
std::vector<std::string> EnumerateInstances(InstanceSet set);

// Finds `instance` as written in a path (whole, without regard to case, else as
// "name#index") among the current instances of `set`, and prepares it for sampling. Only
// names the layer enumerated itself are ever used. False when there is no such instance.
bool ResolveInstance(InstanceSet set, std::string_view instance, InstanceRef* ref);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_COUNTER_CATALOGUE_H_
