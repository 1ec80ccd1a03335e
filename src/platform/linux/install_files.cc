/*
 * Implements install_files.h with the *at calls on directory descriptors that are already open, so
 * each step names an entry relative to a directory opened before it. WriteNewFile fills a hidden
 * temporary from CreateTemporary, hard-links it to the final name and unlinks the temporary.
 * RemoveTree walks the tree with RemoveContents, which lists entries through ListEntries and
 * descends only into directories on the same device.
 */
#include "platform/linux/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace pollwick::platform {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates a temporary file beside `name`, not reachable through any existing entry.
ScopedFd CreateTemporary(int directory, const std::string& name, std::string* temporary) {
  // Up to 100 names are tried, such as ".unit.tmp-1234-0", ".unit.tmp-1234-1". Only EEXIST moves
  // on to the next name; any other error returns the invalid descriptor with errno set.
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = "." + name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    ScopedFd fd(openat(directory, temporary->c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return ScopedFd();
}

// The names in `directory` except "." and "..".
bool ListEntries(int directory, std::vector<std::string>* names) {
  // The descriptor is duplicated because closedir closes the descriptor it was opened on, and the
  // caller's descriptor must stay open.
  ScopedFd copy(fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(copy.get()), &closedir);
  if (!dir) return false;
  copy.Release();  // the directory stream owns it now
  // readdir returns null both at the end and on error; errno tells the two apart.
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  return errno == 0;
}

// Removes what lies below the open directory `fd` (on device `device`).
bool RemoveContents(int fd, dev_t device) {
  std::vector<std::string> names;
  bool removed = ListEntries(fd, &names);
  for (const std::string& name : names) {
    struct stat info;
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished in the meantime counts as removed.
      removed = removed && errno == ENOENT;
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      // The unlink is written before `&& removed`, so it still runs after an earlier failure.
      removed = (unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) && removed;
      continue;
    }
    if (info.st_dev == device) {
      ScopedFd child(openat(fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
      // A child that cannot be opened, such as a directory replaced by a symbolic link, counts as
      // a failure, and the rmdir below is still attempted.
      removed = child.valid() && RemoveContents(child.get(), device) && removed;
    }
    removed = unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && removed;
  }
  return removed;
}

}  // namespace

ScopedFd OpenDirectory(const std::string& base, std::string_view relative, bool create) {
  ScopedFd fd(open(base.c_str(), kDirectoryFlags));
  while (fd.valid() && !relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    // For "etc/pollwick" the first pass takes "etc" and the second "pollwick". Without a slash,
    // the whole rest is consumed, which ends the loop.
    relative.remove_prefix(slash == relative.npos ? relative.size() : slash + 1);
    // An existing entry is accepted here; if it is not a directory, O_DIRECTORY makes the openat
    // below fail.
    if (create && mkdirat(fd.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return ScopedFd();
    // The assignment closes the parent only after openat has used it.
    fd = ScopedFd(openat(fd.get(), part.c_str(), kDirectoryFlags));
  }
  return fd;
}

int WriteNewFile(int directory, const std::string& name, std::string_view content, mode_t mode) {
  std::string temporary;
  ScopedFd fd = CreateTemporary(directory, name, &temporary);
  // This is the errno left by the last open in CreateTemporary.
  if (!fd.valid()) return errno;
  int error = 0;
  // Cleared so that a step that fails without setting errno, such as a write returning 0, is
  // reported as EIO.
  errno = 0;
  if (!WriteAll(fd.get(), content) || fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0 ||
      linkat(directory, temporary.c_str(), directory, name.c_str(), 0) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  // The temporary is unlinked in every case; on success the inode stays reachable under `name`.
  unlinkat(directory, temporary.c_str(), 0);
  // Syncing the directory makes the new entry itself durable.
  if (error == 0) fsync(directory);
  return error;
}

bool RemoveTree(int directory, const std::string& name) {
  struct stat info;
  // A missing entry returns false.
  if (fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return unlinkat(directory, name.c_str(), 0) == 0;
  ScopedFd fd(openat(directory, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
  const bool contents = fd.valid() && RemoveContents(fd.get(), info.st_dev);
  // The rmdir is tried even when clearing the contents failed, and both results must succeed.
  return unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 && contents;
}

}  // namespace pollwick::platform
