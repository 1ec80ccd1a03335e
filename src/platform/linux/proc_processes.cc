#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/linux/proc_file.h"
#include "platform/linux/proc_parse.h"
#include "platform/linux/scoped_fd.h"

namespace pollwick::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

// Open comm files beyond this many are read and closed at once.
constexpr size_t kMaxKeptCommFiles = 256;

// The file name of the executable of the process `pid` (its /proc entry relative to
// `proc_fd`); nullopt with the reason in `*error` when the link cannot be read.
std::optional<std::string> ExecutableName(int proc_fd, const char* pid, int* error) {
  char link[PATH_MAX];
  std::snprintf(link, sizeof link, "%s/exe", pid);
  char target[PATH_MAX];
  const ssize_t n = readlinkat(proc_fd, link, target, sizeof target);
  *error = n < 0 ? errno : 0;
  if (n <= 0) return std::nullopt;
  std::string_view path(target, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  return std::string(path.substr(path.rfind('/') + 1));
}

std::optional<std::string> ExecutableName(int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", pid);
  int error = 0;
  return ExecutableName(AT_FDCWD, (std::string("/proc/") + text).c_str(), &error);
}

// The process's name as the kernel keeps it (the name its stat file shows), from its open
// comm file: the content less its line end. nullopt once the process is gone, even when its
// id has been given to another process since the file was opened.
std::optional<std::string> CommName(int fd) {
  char text[256];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  size_t size = static_cast<size_t>(n);
  if (text[size - 1] == '\n') --size;
  return std::string(text, size);
}

// Names of the processes without an executable link: kernel threads, whose names change
// (a workqueue worker's carries its current work) and are read afresh at every scan. Their
// comm files stay open between scans, so that a scan costs one read per thread, as a
// readable link costs one readlink: a kernel thread never gains an executable, and the file
// of one that has ended no longer reads. Processes whose link is unreadable for another
// reason (access) are named through a comm file opened for that scan only.
class KernelThreadNames {
 public:
  // The name of the thread `pid` kept from an earlier scan; nullopt when none is kept or it
  // has ended (and is then forgotten).
  std::optional<std::string> Kept(int pid) {
    const auto file = files_.find(pid);
    if (file == files_.end()) return std::nullopt;
    std::optional<std::string> name = CommName(file->second.get());
    if (!name) files_.erase(file);
    return name;
  }

  // The name of `pid` whose link could not be read with `link_error`.
  std::optional<std::string> Read(int proc_fd, int pid, const char* pid_text, int link_error) {
    char path[32];
    std::snprintf(path, sizeof path, "%s/comm", pid_text);
    ScopedFd fd(openat(proc_fd, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::optional<std::string> name = CommName(fd.get());
    if (name && link_error == ENOENT && files_.size() < kMaxKeptCommFiles) {
      files_[pid] = std::move(fd);
    }
    return name;
  }

  std::mutex& Mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::unordered_map<int, ScopedFd> files_;
};

KernelThreadNames& KeptNames() {
  static KernelThreadNames* names = new KernelThreadNames;  // lives until the process ends
  return *names;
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
  const int proc_fd = dirfd(proc.get());
  KernelThreadNames& kept = KeptNames();
  std::lock_guard<std::mutex> lock(kept.Mutex());
  while (const dirent* entry = readdir(proc.get())) {
    const int pid = PidOf(entry->d_name);
    if (pid <= 0) continue;
    int link_error = 0;
    std::optional<std::string> name = kept.Kept(pid);
    if (!name) name = ExecutableName(proc_fd, entry->d_name, &link_error);
    if (!name) name = kept.Read(proc_fd, pid, entry->d_name, link_error);
    if (name) processes->push_back({pid, std::move(*name)});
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
