/*
 * Helpers for end-to-end tests built directly on POSIX calls: finding loopback ports, a
 * nonblocking TCP client whose every call polls against a deadline, forking and reaping the agent
 * with a chosen environment and descriptors, and reading the agent's JSON-lines event file.
 * TcpClient and ChildProcess keep a descriptor or pid plus a cached outcome (peer_closed_,
 * exit_code_), so once the end has been seen later calls return at once. The event helpers re-read
 * the whole file on every poll through WaitUntil, so a line becomes visible as soon as it is
 * complete.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pollwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll treats a negative timeout as waiting forever; a deadline that has
// passed becomes a zero-length poll.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Port and address are in network byte order, as bind and connect expect; port 0 asks the kernel
// to pick one at bind time.
sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// When the file cannot be opened, inserting its buffer fails and the result stays empty.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Closes the descriptor when socket succeeded but bind or getsockname failed.
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool PortIsFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // When no socket can be made the port counts as taken.
  if (fd < 0) return false;
  // As the agent does: connections of an earlier run lingering in TIME_WAIT don't count.
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = LoopbackAddress(port);
  // Binding the wildcard address makes a socket that holds the port on any local address cause the
  // bind to fail.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return free;
}

std::optional<TcpClient> TcpClient::Connect(uint16_t port, milliseconds timeout, int* error) {
  return ConnectFrom("", port, timeout, error);
}

std::optional<TcpClient> TcpClient::ConnectFrom(const std::string& source, uint16_t port,
                                                milliseconds timeout, int* error) {
  int ignored;
  // failure refers to the caller's int or to a local, so every path can assign it without a null
  // check.
  int& failure = error != nullptr ? *error : ignored;
  // A colon in the source selects IPv6, which then also connects to [::1]; an empty source stays
  // on IPv4 and skips the bind.
  const bool v6 = source.find(':') != std::string::npos;
  sockaddr_in6 from6{}, to6{};
  sockaddr_in from4{};
  const sockaddr_in to4 = LoopbackAddress(port);
  from6.sin6_family = to6.sin6_family = AF_INET6;
  to6.sin6_port = htons(port);
  to6.sin6_addr = in6addr_loopback;
  from4.sin_family = AF_INET;
  // A source that is not a literal address of its family throws instead of returning nullopt.
  if (!source.empty() && inet_pton(v6 ? AF_INET6 : AF_INET, source.c_str(),
                                   v6 ? static_cast<void*>(&from6.sin6_addr)
                                      : static_cast<void*>(&from4.sin_addr)) != 1) {
    throw std::invalid_argument("bad source address " + source);
  }
  // Nonblocking, so connect cannot hang and the timeout is enforced with poll; Send and Receive
  // poll for the same reason.
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    failure = errno;
    return std::nullopt;
  }
  // Wrapped at once so that every early nullopt return closes the descriptor through the
  // destructor.
  TcpClient client(fd);
  const sockaddr* from =
      v6 ? reinterpret_cast<const sockaddr*>(&from6) : reinterpret_cast<const sockaddr*>(&from4);
  const sockaddr* to =
      v6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to4);
  // Source and destination share one family, so the destination's size also serves the bind.
  const socklen_t size = v6 ? sizeof to6 : sizeof to4;
  if (!source.empty() && bind(fd, from, size) != 0) {
    failure = errno;
    return std::nullopt;
  }
  // On loopback connect may finish at once and return 0, or return EINPROGRESS; any other errno,
  // such as an immediate ECONNREFUSED, is the failure.
  if (connect(fd, to, size) != 0) {
    if (errno != EINPROGRESS) {
      failure = errno;
      return std::nullopt;
    }
    pollfd ready = {fd, POLLOUT, 0};
    // Writable means the handshake has ended, successfully or not; a poll that times out (0) or
    // fails (-1) is reported as ETIMEDOUT.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
      failure = ETIMEDOUT;
      return std::nullopt;
    }
    int result = 0;
    socklen_t result_size = sizeof result;
    // SO_ERROR carries the handshake's outcome, for example ECONNREFUSED when nothing listens on
    // the port.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &result_size);
    if (result != 0) {
      failure = result;
      return std::nullopt;
    }
  }
  failure = 0;
  return client;
}

void TcpClient::Reset() {
  // Linger on with zero time makes close drop unsent data and send a reset instead of a FIN; fd_
  // becomes -1 so the destructor does not close it again.
  const linger abort = {1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(std::exchange(fd_, -1));
}

// The moved-from client is left with -1, so only one destructor closes the descriptor.
TcpClient::TcpClient(TcpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peer_closed_(other.peer_closed_) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  if (this != &other) {
    // The current descriptor is closed before the other's is taken over.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    peer_closed_ = other.peer_closed_;
  }
  return *this;
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) close(fd_);
}

bool TcpClient::Send(std::string_view bytes) {
  // One 5-second deadline covers the whole send, however many partial writes and waits it takes.
  const auto deadline = Clock::now() + milliseconds(5000);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising SIGPIPE
    // in the test process.
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd ready = {fd_, POLLOUT, 0};
      if (poll(&ready, 1, RemainingMs(deadline)) != 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string TcpClient::Receive(milliseconds timeout, milliseconds quiet) {
  std::string received;
  const auto deadline = Clock::now() + timeout;
  // Once the peer has closed, this and every later call return an empty or partial reply without
  // waiting.
  while (!peer_closed_) {
    // Example with timeout 3000 and quiet 150: the first poll may wait the full 3000 ms; once
    // bytes arrive, each further wait is at most 150 ms, so the reply ends 150 ms after its last
    // bytes or at the deadline.
    const int wait = received.empty()
                         ? RemainingMs(deadline)
                         : std::min(RemainingMs(deadline), static_cast<int>(quiet.count()));
    pollfd ready = {fd_, POLLIN, 0};
    // A zero wait, or a poll that reports no input, ends reading with what has arrived.
    if (wait <= 0 || poll(&ready, 1, wait) != 1) break;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      peer_closed_ = true;
    }
  }
  return received;
}

std::string TcpClient::Ask(std::string_view request, milliseconds timeout) {
  // A failed send yields an empty reply, the same as no reply at all.
  if (!Send(request)) return "";
  return Receive(timeout);
}

void TcpClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

std::optional<std::string> AskOnce(uint16_t port, std::string_view request, milliseconds timeout) {
  // The one timeout bounds the connect and, separately, the wait for the reply.
  std::optional<TcpClient> client = TcpClient::Connect(port, timeout);
  if (!client) return std::nullopt;
  return client->Ask(request, timeout);
}

ChildProcess::ChildProcess(const Options& options) {
  // Without a program there is no argv[0] to execute.
  if (options.argv.empty()) throw std::invalid_argument("no program");
  // Everything the child needs is built before fork: only async-signal-safe calls follow.
  std::vector<char*> argv;
  // The pointers refer into options.argv, which stays alive until execve in the child.
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  // Keeps each of our variables unless its name is in unset_variables or is set anew by
  // options.environment; e.g. with PATH=/x given, our PATH is dropped here and the new one
  // appended below, so no name appears twice.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    // An entry without '=' is compared as a whole name.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const std::string& unset : options.unset_variables) drop = drop || name == unset;
    for (const std::string& added : options.environment) {
      drop = drop || name == std::string_view(added).substr(0, added.find('='));
    }
    if (!drop) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  // O_APPEND makes runs that share a path add to the file instead of overwriting it; a new file
  // gets mode 0600.
  const int out =
      open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int err =
      open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::runtime_error("cannot open the child's output");
  pid_ = fork();
  if (pid_ == 0) {
    // dup2 gives the standard descriptors copies without O_CLOEXEC, so they survive execve while
    // the originals are closed.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close_range(3, ~0U, 0);  // the child starts with exactly its three standard descriptors
    if (options.max_open_files) {
      const rlimit limit = {*options.max_open_files, *options.max_open_files};
      // Exit 126 reports a limit that could not be set, 127 a program that could not be executed;
      // the test sees either as the exit code.
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    // An ignored SIGPIPE would stay ignored across execve, so the child gets the default
    // disposition back.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its copies whether or not fork succeeded; only the child keeps them.
  close(out);
  close(err);
  close(in);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    // SIGKILL cannot be caught, and the Wait reaps the child so no zombie is left.
    kill(pid_, SIGKILL);
    Wait(milliseconds(5000));
  }
}

// A zero timeout makes Wait do a single nonblocking waitpid; once an exit is recorded this stays
// false.
bool ChildProcess::Running() { return !Wait(milliseconds(0)).has_value(); }

void ChildProcess::Signal(int signal) {
  // Once an exit code is recorded the pid has been reaped and may belong to another process, so no
  // signal is sent.
  if (!exit_code_) kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exit_code_) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the loop checks every 10 ms until the deadline.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Example: exit(1) gives 1, death by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (done < 0 && errno != EINTR) {
      // Any other waitpid error, such as ECHILD, records -1 so this loop and later calls end.
      exit_code_ = -1;
    } else if (Clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }
  return exit_code_;
}

milliseconds ChildProcess::CpuTime() const {
  // An unreadable stat file gives an empty text and the -1 result below.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  // The command name sits in parentheses and may itself contain spaces or ')', so fields are
  // counted from the last ')'; +2 skips it and the following space.
  const size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return milliseconds(-1);
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // After the command name: state is field 3, utime field 14, stime field 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoll(field);
    if (index == 15) stime = std::stoll(field);
  }
  // Ticks to milliseconds: e.g. utime 120 plus stime 30 at 100 ticks per second gives 1500 ms.
  return milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

int ChildProcess::OpenFileCount() const {
  std::error_code error;
  // The fd directory has one entry per open descriptor; the iterator skips . and .., and a
  // directory that cannot be opened gives -1.
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid_) + "/fd", error);
  if (error) return -1;
  int count = 0;
  for (const auto& entry : entries) {
    (void)entry;
    ++count;
  }
  return count;
}

namespace {

// Reads a JSON string starting at `text[*pos]` (the opening quote).
std::optional<std::string> ParseString(std::string_view text, size_t* pos) {
  // On success *pos moves past the closing quote; an unterminated string or a cut-off escape gives
  // nullopt with *pos unchanged.
  if (*pos >= text.size() || text[*pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = *pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      *pos = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash must be followed by a character; n, t, r and u are translated, any other, such
    // as a quote or a backslash, is copied as it is.
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u': {
        if (i + 4 >= text.size()) return std::nullopt;
        const unsigned long code = std::stoul(std::string(text.substr(i + 1, 4)), nullptr, 16);
        if (code > 0xFF) return std::nullopt;  // the agent writes bytes only
        out += static_cast<char>(code);
        i += 4;
        break;
      }
      default:
        out += text[i];
        break;
    }
  }
  return std::nullopt;
}

std::optional<Event> ParseEvent(std::string_view line) {
  // Only a flat object written without whitespace is read: each name must be followed directly by
  // ':' and pairs by a bare ','.
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return std::nullopt;
  Event event;
  size_t pos = 1;
  while (pos < line.size() - 1) {
    const std::optional<std::string> name = ParseString(line, &pos);
    if (!name || pos >= line.size() || line[pos] != ':') return std::nullopt;
    ++pos;
    // String values fill the matching field; values of unknown names are parsed and dropped.
    if (line[pos] == '"') {
      const std::optional<std::string> value = ParseString(line, &pos);
      if (!value) return std::nullopt;
      if (*name == "time") event.time = *value;
      if (*name == "source") event.source = *value;
      if (*name == "level") event.level = *value;
      if (*name == "message") event.message = *value;
    } else {
      // A non-string value runs to the next ',' or '}'; only id is converted, and stoul throws on
      // text such as true, which makes ReadEvents skip the line.
      const size_t end = line.find_first_of(",}", pos);
      if (*name == "id")
        event.id = static_cast<uint32_t>(std::stoul(std::string(line.substr(pos, end - pos))));
      pos = end;
    }
    if (line[pos] == ',') ++pos;
  }
  return event;
}

}  // namespace

std::vector<Event> ReadEvents(const std::string& path) {
  const std::string content = ReadFile(path);
  std::vector<Event> events;
  size_t start = 0;
  // Only lines ended by a newline are read, so a line the agent is still writing is skipped until
  // it is complete.
  for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
    try {
      if (auto event = ParseEvent(std::string_view(content).substr(start, end - start))) {
        events.push_back(*event);
      }
    } catch (const std::exception&) {
      // a malformed number: skipped like any other line that does not parse
    }
  }
  return events;
}

std::optional<Event> WaitForEvent(const std::string& path,
                                  const std::function<bool(const Event&)>& match,
                                  milliseconds timeout) {
  std::optional<Event> found;
  WaitUntil(
      [&] {
        // Each poll re-reads and re-parses the whole file and takes the first match in file order.
        for (const Event& event : ReadEvents(path)) {
          if (match(event)) {
            found = event;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<Event> WaitForEvent(const std::string& path, std::string_view message,
                                  milliseconds timeout) {
  return WaitForEvent(
      path, [message](const Event& event) { return event.message == message; }, timeout);
}

int64_t EventTimeMs(const Event& event) {
  tm fields{};
  // strptime reads up to the seconds and returns where it stopped; timegm reads the fields as UTC.
  const char* rest = strptime(event.time.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
  if (rest == nullptr) return -1;
  int64_t ms = static_cast<int64_t>(timegm(&fields)) * 1000;
  // The fraction's digits are added as one number, so .250 adds 250 ms; the text after them is not
  // read.
  if (rest[0] == '.') ms += std::strtol(rest + 1, nullptr, 10);
  return ms;
}

bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so a zero timeout checks it exactly once,
    // which the tests use to assert that something is absent now.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

}  // namespace pollwick::e2e
