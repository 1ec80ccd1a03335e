#include "platform/linux/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pollwick::platform {
namespace {

constexpr size_t kInitialBuffer = 4096;

// Reads `fd` from offset 0 to its end into `buffer`, growing it as needed. A /proc file
// built record by record hands out about a page per read, so only a read of 0 bytes ends it.
bool ReadFromStart(int fd, std::string* buffer, size_t* size) {
  if (buffer->size() < kInitialBuffer) buffer->resize(kInitialBuffer);
  size_t used = 0;
  for (;;) {
    if (used == buffer->size()) buffer->resize(buffer->size() * 2);
    const ssize_t n =
        ::pread(fd, buffer->data() + used, buffer->size() - used, static_cast<off_t>(used));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    used += static_cast<size_t>(n);
  }
  *size = used;
  return true;
}

}  // namespace

bool ProcFile::Open() {
  if (!fd_.valid()) fd_.Reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  return fd_.valid();
}

std::optional<std::string_view> ProcFile::Read() {
  size_t size = 0;
  if (!Open() || !ReadFromStart(fd_.get(), &buffer_, &size)) return std::nullopt;
  return std::string_view(buffer_.data(), size);
}

bool ReadProcFileOnce(const std::string& path, std::string* content) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  size_t size = 0;
  if (!fd.valid() || !ReadFromStart(fd.get(), content, &size)) return false;
  content->resize(size);
  return true;
}

}  // namespace pollwick::platform
