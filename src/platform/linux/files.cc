/*
 * Finds the running executable through the /proc/self/exe link and derives its file name and
 * neighbouring paths from that. FileExists uses lstat, so a dangling symbolic link still counts as
 * existing.
 */
#include "platform/linux/native.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "support/errors.h"

namespace pollwick::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) throw EOSError("Cannot read /proc/self/exe");
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  // For example, "/usr/bin/pollwick" gives "pollwick".
  return path.substr(path.rfind('/') + 1);
}

std::string FileBesideExecutable(const std::string& file_name) {
  std::string directory = ExecutablePath();
  directory.erase(directory.rfind('/') + 1);  // keeps the separator, also for "/"
  return directory + file_name;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace pollwick::platform
