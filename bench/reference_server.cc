// pollwick_reference_server: the least a server on the agent's protocol can do, as a
// yardstick for the agent's own figures. One thread, one epoll loop; listens on 0.0.0.0 with
// the agent's backlog of 5 and no socket options; on each read notification it receives
// whatever is waiting (one receive) and answers with a fixed reply in one send. No parsing.
//
//   pollwick_reference_server --port PORT (0: any; the port is printed) --reply-length N
//
// Runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/linux/scoped_fd.h"

namespace pollwick::bench {
namespace {

using platform::ScopedFd;

constexpr int kBacklog = 5;

ScopedFd Listen(uint16_t port) {
  ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), kBacklog) != 0) {
    std::perror("listen");
    fd.Reset();
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// SIGTERM and SIGINT as a readable descriptor.
ScopedFd StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  return ScopedFd(::signalfd(-1, &signals, SFD_CLOEXEC));
}

class Server {
 public:
  Server(ScopedFd listener, std::string reply) : listener_(std::move(listener)), reply_(reply) {}

  int Run() {
    ScopedFd stop = StopSignals();
    epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!stop.valid() || !epoll_.valid() || !Watch(listener_.get()) || !Watch(stop.get())) {
      std::perror("epoll");
      return 1;
    }
    epoll_event events[64];
    for (;;) {
      const int count = ::epoll_wait(epoll_.get(), events, 64, -1);
      if (count < 0 && errno != EINTR) return 1;
      for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop.get()) return 0;
        if (fd == listener_.get()) {
          AcceptAll();
        } else {
          Answer(fd);
        }
      }
    }
  }

 private:
  bool Watch(int fd) {
    epoll_event event{EPOLLIN, {.fd = fd}};
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  void AcceptAll() {
    for (;;) {
      ScopedFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!connection.valid()) return;  // EAGAIN, or an aborted connection: next notification
      if (Watch(connection.get())) {
        const int fd = connection.get();
        connections_.emplace(fd, std::move(connection));
      }
    }
  }

  void Answer(int fd) {
    const ssize_t received = ::recv(fd, buffer_, sizeof buffer_, 0);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (received <= 0) {
      connections_.erase(fd);  // closing leaves the epoll set
      return;
    }
    ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
  }

  ScopedFd listener_;
  ScopedFd epoll_;
  std::string reply_;
  std::unordered_map<int, ScopedFd> connections_;
  char buffer_[65536];
};

int Main(int argc, char** argv) {
  long port = -1;
  long reply_length = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--reply-length") == 0) {
      reply_length = std::strtol(argv[i + 1], nullptr, 10);
    }
  }
  if (port < 0 || port > 65535 || reply_length <= 0) {
    std::fputs("usage: pollwick_reference_server --port PORT --reply-length N\n", stderr);
    return 2;
  }
  ScopedFd listener = Listen(static_cast<uint16_t>(port));
  if (!listener.valid()) return 1;
  std::printf("port=%u\n", BoundPort(listener.get()));
  std::fflush(stdout);
  return Server(std::move(listener), std::string(static_cast<size_t>(reply_length), 'x')).Run();
}

}  // namespace
}  // namespace pollwick::bench

int main(int argc, char** argv) { return pollwick::bench::Main(argc, argv); }
