/*
 * Implements the loopback socket helpers with plain POSIX calls. The sequential run and the
 * first-reply probe use blocking connections, bound each receive with SO_RCVTIMEO, and read a
 * reply by counting bytes. Non-blocking connects are left in progress for an event loop to finish.
 * ReadUntilQuiet, built on poll, is the one reader here that ends on silence rather than on a
 * length.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <thread>

namespace pollwick::bench {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// True when the socket became readable within `timeout`.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    // An interrupted poll restarts with the full timeout.
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

uint16_t FreePort() {
  ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A zeroed address means any interface and port 0, so bind lets the kernel pick a port. The
  // socket closes on return, so the port can be taken by something else before it is used.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

ScopedFd StartConnect(uint16_t port, bool blocking) {
  const int flags = SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
  ScopedFd fd(::socket(AF_INET, flags, 0));
  if (!fd.valid()) return fd;
  const sockaddr_in address = Loopback(port);
  // For a non-blocking socket, EINPROGRESS is the normal start of a connect, not a failure.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      !(!blocking && errno == EINPROGRESS)) {
    // Reset closes the socket and may change errno, so the connect error is saved and then
    // restored for the caller.
    const int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

ScopedFd ConnectWithRetry(uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ScopedFd fd = StartConnect(port, true);
    // Retries on any failure, every 10 ms. Past the deadline, the last invalid fd is returned.
    if (fd.valid() || Clock::now() >= deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A return of 0
    // also counts as failure, so the loop cannot spin.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // For example, 1500 ms becomes 1 s and 500000 us.
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

ReadResult ReadReply(int fd, size_t length) {
  char buffer[4096];
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // With SO_RCVTIMEO set, a receive that times out reports EAGAIN or EWOULDBLOCK.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::kTimeout;
    if (n <= 0) return ReadResult::kClosed;
    got += static_cast<size_t>(n);
  }
  // got can pass length only through bytes in the last receive. For example, length 10 with
  // receives of 6 and 6 gives 12, which returns kLonger.
  return got == length ? ReadResult::kComplete : ReadResult::kLonger;
}

std::string ReadUntilQuiet(int fd, std::chrono::milliseconds first,
                           std::chrono::milliseconds quiet) {
  std::string reply;
  char buffer[4096];
  // The first wait uses `first`; once any bytes have arrived, each wait uses `quiet`. The loop
  // ends on a timeout, a close or a receive error.
  while (WaitReadable(fd, reply.empty() ? first : quiet)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

}  // namespace pollwick::bench
