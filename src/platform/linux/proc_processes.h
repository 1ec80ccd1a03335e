// The processes of /proc, each named by the file name of its executable.
#ifndef POLLWICK_PLATFORM_LINUX_PROC_PROCESSES_H_
#define POLLWICK_PLATFORM_LINUX_PROC_PROCESSES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pollwick::platform {

struct ProcessEntry {
  int pid = 0;
  std::string name;
};

// The name of process `pid`: the file name of its `exe` link where that can be read (without
// the " (deleted)" mark of a replaced file), else the name in its stat file (the kernel's
// 15-byte name, also for kernel threads). nullopt when the process has ended.
std::optional<std::string> ProcessName(int pid);

// One scan of /proc, in its order (ascending ids). A process that ends during the scan is
// left out. False when /proc cannot be read.
bool ScanProcesses(std::vector<ProcessEntry>* processes);

// The number of processes in /proc (each a directory named by its id); nullopt when /proc
// cannot be read.
std::optional<uint64_t> CountProcesses();

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_PROC_PROCESSES_H_
