// Reading /proc files whole. The kernel builds a /proc file anew for every read from offset
// 0, so a file kept open gives fresh content on each Read() without another open().
#ifndef POLLWICK_PLATFORM_LINUX_PROC_FILE_H_
#define POLLWICK_PLATFORM_LINUX_PROC_FILE_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/scoped_fd.h"

namespace pollwick::platform {

// One /proc file, opened on first use and kept open; Read() preads it from offset 0.
class ProcFile {
 public:
  explicit ProcFile(std::string path) : path_(std::move(path)) {}
  // Opens the file now; false when it cannot be opened.
  bool Open();
  // The whole current content, valid until the next Read(); nullopt when the file cannot be
  // opened or read (for a process's file: the process has ended).
  std::optional<std::string_view> Read();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  ScopedFd fd_;
  std::string buffer_;
};

// Opens, reads and closes `path` into `content`; false when it cannot be read.
bool ReadProcFileOnce(const std::string& path, std::string* content);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_PROC_FILE_H_
