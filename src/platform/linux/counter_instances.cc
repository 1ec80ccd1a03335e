// Instances of the counter objects, enumerated from the system each time they are asked for.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "platform/linux/config.h"
#include "platform/linux/counter_catalogue.h"
#include "platform/linux/counter_path.h"
#include "platform/linux/proc_parse.h"
#include "platform/linux/proc_processes.h"
#include "support/ascii.h"

namespace pollwick::platform {
namespace {

// An instance as the system lists it, before EnumerateInstances adds any "#index": `number` is the
// cpu number, drive letter or pid, and stays -1 for "_Total" and for the disks and interfaces that
// Named builds.
struct Candidate {
  explicit Candidate(std::string name, int number = -1, std::string mount_point = {})
      : name(std::move(name)), number(number), mount_point(std::move(mount_point)) {}
  std::string name;
  int number;
  std::string mount_point;
};

std::vector<Candidate> Named(const std::vector<std::string>& names) {
  std::vector<Candidate> candidates;
  for (const std::string& name : names) candidates.emplace_back(name);
  return candidates;
}

// Reads the system afresh on every call, so two calls may disagree; when the file a set needs
// cannot be read the list is empty, so enumeration yields nothing and resolution fails. "_Total"
// leads the processors, paging files have only "_Total", and drives are the letters C to Z with a
// mount point, named like "C:".
std::vector<Candidate> Candidates(InstanceSet set) {
  std::string text;
  std::vector<Candidate> candidates;
  switch (set) {
    case InstanceSet::kNone:
      break;
    case InstanceSet::kProcessors:
      if (!ReadProcFileOnce("/proc/stat", &text)) break;
      candidates.emplace_back("_Total");
      for (int cpu : CpuNumbers(text)) candidates.emplace_back(std::to_string(cpu), cpu);
      break;
    case InstanceSet::kPagingFiles:
      candidates.emplace_back("_Total");
      break;
    case InstanceSet::kDrives:
      for (char letter = 'C'; letter <= 'Z'; ++letter) {
        if (std::optional<std::string> mount = DriveMountPoint(letter)) {
          candidates.emplace_back(std::string{letter, ':'}, letter, std::move(*mount));
        }
      }
      break;
    case InstanceSet::kDisks:
      if (ReadProcFileOnce("/proc/diskstats", &text)) candidates = Named(DiskNames(text));
      break;
    case InstanceSet::kInterfaces:
      if (ReadProcFileOnce("/proc/net/dev", &text)) candidates = Named(InterfaceNames(text));
      break;
    case InstanceSet::kProcesses: {
      std::vector<ProcessEntry> processes;
      ScanProcesses(&processes);
      for (ProcessEntry& process : processes) {
        candidates.emplace_back(std::move(process.name), process.pid);
      }
      break;
    }
  }
  return candidates;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // ASCII only: adding 32 turns 'A'..'Z' into 'a'..'z' and leaves every other byte as it is.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower;
}

// Ties the instance to the process it names now: its stat file stays open, so a later
// process with the same id is never read in its place.
bool BindProcess(InstanceRef* ref) {
  ref->stat = std::make_unique<ProcFile>("/proc/" + std::to_string(ref->number) + "/stat");
  // False when the stat file cannot be opened or the pid now carries a different name than the one
  // enumerated.
  return ref->stat->Open() && ProcessName(ref->number) == ref->name;
}

}  // namespace

std::vector<std::string> EnumerateInstances(InstanceSet set) {
  std::vector<std::string> names;
  std::unordered_map<std::string, int> seen;
  for (const Candidate& candidate : Candidates(set)) {
    // Duplicates are counted without regard to case, in list order: "bash", "Bash", "bash" become
    // "bash", "Bash#1", "bash#2".
    const int index = seen[Lower(candidate.name)]++;
    names.push_back(index == 0 ? candidate.name : candidate.name + "#" + std::to_string(index));
  }
  return names;
}

bool ResolveInstance(InstanceSet set, std::string_view instance, InstanceRef* ref) {
  const std::vector<Candidate> candidates = Candidates(set);
  auto found = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
    return EqualIgnoringAsciiCase(c.name, instance);
  });
  // The "#index" form is tried only when no name matches whole, so an instance literally named
  // "a#1" wins; the lambda counts `wanted.index` down on each name match, so "bash#2" stops at the
  // third "bash", relying on find_if visiting in order.
  if (found == candidates.end()) {
    IndexedInstance wanted = SplitInstanceIndex(instance);
    found = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
      return EqualIgnoringAsciiCase(c.name, wanted.name) && wanted.index-- == 0;
    });
  }
  if (found == candidates.end()) return false;
  ref->name = found->name;
  ref->number = found->number;
  ref->mount_point = found->mount_point;
  // Only processes need binding; every other set succeeds once the fields are copied.
  return set != InstanceSet::kProcesses || BindProcess(ref);
}

}  // namespace pollwick::platform
