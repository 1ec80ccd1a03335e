// Many connections on one epoll loop, each doing sequential round trips.
//
// Ramp-up: connections are opened a few at a time. A connection counts as open only once its
// first reply has come back (proof that the server accepted it), and no more than
// `connect_window` connections are open but unanswered at any time. With a window below the
// server's listen backlog, the accept queue never overflows, so no connection waits out a
// SYN retransmission. A refused, reset or unanswered attempt is retried shortly after.
//
// Measuring starts when every connection has been answered once and lasts `duration`;
// every round trip that completes inside the window counts. Connections that had a reply in
// flight at the start of the window keep their true send time.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

#include "load_runs.h"
#include "loopback.h"

namespace pollwick::bench {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRetryDelay{10};
constexpr milliseconds kRampLimit{30000};

class ConcurrentLoad {
 public:
  explicit ConcurrentLoad(const RunOptions& options)
      : options_(options), connections_(static_cast<size_t>(options.connections)) {}

  RunResult Run();

 private:
  enum class State { kIdle, kConnecting, kWaiting, kParked };
  struct Connection {
    ScopedFd fd;
    State state = State::kIdle;
    bool answered = false;  // has had a reply since it was opened
    size_t received = 0;
    Clock::time_point since;     // of the connect or of the request in flight
    Clock::time_point retry_at;  // when idle
  };

  void OpenConnections(Clock::time_point now);
  void Open(uint32_t index, Clock::time_point now);
  void Drop(Connection& connection, Clock::time_point now);
  void CheckTimeouts(Clock::time_point now);
  void OnEvent(uint32_t index, uint32_t events);
  void OnConnected(uint32_t index);
  void OnReadable(Connection& connection);
  void Send(Connection& connection, Clock::time_point now);
  void Complete(Connection& connection, Clock::time_point now);

  const RunOptions& options_;
  std::vector<Connection> connections_;
  ScopedFd epoll_;
  RunResult result_;
  int unanswered_ = 0;  // opened and not yet answered
  int answered_ = 0;
  bool measuring_ = false;
  Clock::time_point window_start_;
  Clock::time_point deadline_;
};

RunResult ConcurrentLoad::Run() {
  epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.valid()) return Failed("epoll_create1 failed");
  CpuMeter cpu(options_.server_pid);
  const Clock::time_point ramp_start = Clock::now();
  Clock::time_point last_scan = ramp_start;
  epoll_event events[128];
  for (;;) {
    Clock::time_point now = Clock::now();
    if (!measuring_ && answered_ == options_.connections) {
      measuring_ = true;
      result_.ramp_ms = std::chrono::duration<double, std::milli>(now - ramp_start).count();
      result_.latencies_us.reserve(1 << 21);
      cpu.Start();
      window_start_ = now;
      deadline_ = now + options_.duration;
    }
    if (measuring_ && now >= deadline_) break;
    if (!measuring_ && now - ramp_start > kRampLimit) {
      return Failed("connections not all answered within 30 s");
    }
    if (now - last_scan >= milliseconds(5)) {
      CheckTimeouts(now);
      last_scan = now;
    }
    OpenConnections(now);
    const int count = ::epoll_wait(epoll_.get(), events, 128, 5);
    if (count < 0 && errno != EINTR) return Failed("epoll_wait failed");
    for (int i = 0; i < count; ++i) OnEvent(events[i].data.u32, events[i].events);
  }
  cpu.Stop(result_);
  result_.seconds = std::chrono::duration<double>(deadline_ - window_start_).count();
  return std::move(result_);
}

void ConcurrentLoad::OpenConnections(Clock::time_point now) {
  for (uint32_t i = 0; i < connections_.size() && unanswered_ < options_.connect_window; ++i) {
    const Connection& connection = connections_[i];
    if (connection.state == State::kIdle && connection.retry_at <= now) Open(i, now);
  }
}

void ConcurrentLoad::Open(uint32_t index, Clock::time_point now) {
  Connection& connection = connections_[index];
  connection.fd = StartConnect(options_.port, false);
  epoll_event event{EPOLLOUT, {.u32 = index}};
  if (!connection.fd.valid() ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection.fd.get(), &event) != 0) {
    connection.fd.Reset();
    connection.retry_at = now + kRetryDelay;
    ++result_.connect_retries;
    return;
  }
  connection.state = State::kConnecting;
  connection.answered = false;
  connection.since = now;
  ++unanswered_;
}

// Closes the connection and schedules a new one.
void ConcurrentLoad::Drop(Connection& connection, Clock::time_point now) {
  if (connection.answered) {
    --answered_;
  } else {
    --unanswered_;
    ++result_.connect_retries;
  }
  connection.fd.Reset();  // closing also leaves the epoll set
  connection.state = State::kIdle;
  connection.retry_at = now + kRetryDelay;
}

void ConcurrentLoad::CheckTimeouts(Clock::time_point now) {
  for (Connection& connection : connections_) {
    const bool busy = connection.state == State::kConnecting || connection.state == State::kWaiting;
    if (busy && now - connection.since > options_.reply_timeout) {
      if (connection.answered) ++result_.timeouts;
      Drop(connection, now);
    }
  }
}

void ConcurrentLoad::OnEvent(uint32_t index, uint32_t events) {
  Connection& connection = connections_[index];
  if (connection.state == State::kConnecting) {
    OnConnected(index);
  } else if (connection.state == State::kWaiting && (events & (EPOLLIN | EPOLLERR | EPOLLHUP))) {
    OnReadable(connection);
  }
}

void ConcurrentLoad::OnConnected(uint32_t index) {
  Connection& connection = connections_[index];
  const Clock::time_point now = Clock::now();
  int error = 0;
  socklen_t size = sizeof error;
  epoll_event event{EPOLLIN, {.u32 = index}};
  if (::getsockopt(connection.fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event) != 0) {
    Drop(connection, now);
    return;
  }
  Send(connection, now);
}

void ConcurrentLoad::OnReadable(Connection& connection) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      connection.received += static_cast<size_t>(n);
      if (connection.received >= options_.reply_length) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    if (connection.answered) ++result_.closed;
    Drop(connection, Clock::now());
    return;
  }
  Complete(connection, Clock::now());
}

void ConcurrentLoad::Send(Connection& connection, Clock::time_point now) {
  const std::string& request = options_.request;
  const ssize_t sent =
      ::send(connection.fd.get(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  connection.state = State::kWaiting;
  if (sent != static_cast<ssize_t>(request.size())) {
    if (connection.answered) ++result_.closed;
    Drop(connection, now);
    return;
  }
  connection.received = 0;
  connection.since = now;
}

void ConcurrentLoad::Complete(Connection& connection, Clock::time_point now) {
  connection.state = State::kParked;
  if (!connection.answered) {
    connection.answered = true;
    --unanswered_;
    ++answered_;
  } else if (measuring_ && now >= window_start_ && now <= deadline_) {
    result_.latencies_us.push_back(
        std::chrono::duration<double, std::micro>(now - connection.since).count());
    if (connection.received > options_.reply_length) ++result_.longer;
  }
  if (!measuring_ || now < deadline_) Send(connection, now);
}

}  // namespace

RunResult ConcurrentRun(const RunOptions& options) { return ConcurrentLoad(options).Run(); }

}  // namespace pollwick::bench
