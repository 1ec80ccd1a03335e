// What the process writes to one of its standard streams while a test looks: the stream's
// descriptor goes to an anonymous file until Text() or the object's end puts it back.
#ifndef POLLWICK_PLATFORM_LINUX_TESTING_CAPTURED_OUTPUT_H_
#define POLLWICK_PLATFORM_LINUX_TESTING_CAPTURED_OUTPUT_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/scoped_fd.h"

namespace pollwick::platform::testing {

class CapturedOutput {
 public:
  // `fd`: STDOUT_FILENO or STDERR_FILENO.
  explicit CapturedOutput(int fd)
      : fd_(fd), file_(memfd_create("pollwick-captured", MFD_CLOEXEC)), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(file_.get(), fd_);
  }
  ~CapturedOutput() { Restore(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture and returns what was written.
  std::string Text() {
    Restore();
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t n = pread(file_.get(), buffer, sizeof buffer, offset);
      if (n <= 0) return text;
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
  }

 private:
  void Restore() {
    if (!saved_.valid()) return;
    std::fflush(nullptr);
    dup2(saved_.get(), fd_);
    saved_.Reset();
  }

  int fd_;
  ScopedFd file_;
  ScopedFd saved_;
};

}  // namespace pollwick::platform::testing

#endif  // POLLWICK_PLATFORM_LINUX_TESTING_CAPTURED_OUTPUT_H_
