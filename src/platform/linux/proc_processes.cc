#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/linux/proc_file.h"
#include "platform/linux/proc_parse.h"

namespace pollwick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

std::optional<std::string> ExecutableName(int pid) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target);
  if (n <= 0) return std::nullopt;
  std::string_view path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return std::string(path.substr(path.rfind('/') + 1));
}

std::optional<std::string> StatName(int pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  std::string content;
  if (!ReadProcFileOnce(path, &content)) return std::nullopt;
  const std::optional<ProcessStat> stat = ParseProcessStat(content);
  if (!stat) return std::nullopt;
  return std::string(stat->name);
}

// The pid that a /proc entry names, or -1 for any other entry.
int PidOf(const char* entry) {
  int pid = 0;
  for (const char* c = entry; *c; ++c) {
    if (*c < '0' || *c > '9' || pid > (INT_MAX - 9) / 10) return -1;
    pid = pid * 10 + (*c - '0');
  }
  return *entry ? pid : -1;
}

}  // namespace

std::optional<std::string> ProcessName(int pid) {
  if (std::optional<std::string> name = ExecutableName(pid)) return name;
  return StatName(pid);
}

bool ScanProcesses(std::vector<ProcessEntry>* processes) {
  processes->clear();
  ScopedDir proc(opendir("/proc"));
  if (!proc) return false;
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = PidOf(entry->d_name);
    if (pid <= 0) continue;
    if (std::optional<std::string> name = ProcessName(pid)) {
      processes->push_back({pid, std::move(*name)});
    }
  }
  return true;
}

std::optional<uint64_t> CountProcesses() {
  ScopedDir proc(opendir("/proc"));
  if (!proc) return std::nullopt;
  uint64_t count = 0;
  while (const dirent* entry = readdir(proc.get())) count += PidOf(entry->d_name) > 0;
  return count;
}

}  // namespace pollwick::platform
