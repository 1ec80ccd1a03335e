// The files of an installation (the systemd unit, the config file and its directory):
// created whole or not at all, never replacing an existing file, and removed without
// following symbolic links out of the tree being removed.
#ifndef POLLWICK_PLATFORM_LINUX_INSTALL_FILES_H_
#define POLLWICK_PLATFORM_LINUX_INSTALL_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/linux/scoped_fd.h"

namespace pollwick::platform {

// Opens the directory `base` + `relative` (relative: "etc/pollwick", no leading "/"). With
// `create`, missing directories below `base` are made with mode 0755; `base` itself must
// exist. Returns an invalid ScopedFd and sets errno on failure.
ScopedFd OpenDirectory(const std::string& base, std::string_view relative, bool create);

// Writes `content` as the new file `name` in `directory` with `mode` (not masked by the
// umask), owned by the caller: to a temporary file first, which is then linked to `name`,
// so the file appears complete or not at all, and an existing entry of that name (a file,
// a directory or a symbolic link) is never replaced or followed. Returns 0 or an errno
// value (EEXIST when `name` exists).
int WriteNewFile(int directory, const std::string& name, std::string_view content, mode_t mode);

// Removes the entry `name` of `directory` and, when it is a directory, everything below it.
// Symbolic links are removed, never followed; directories on another file system (mount
// points) are not entered, so their removal fails. True when everything was removed.
bool RemoveTree(int directory, const std::string& name);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_INSTALL_FILES_H_
