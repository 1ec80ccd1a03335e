/*
 * Runs a dbus-daemon child on a config written into a fresh temp directory, reads the address it
 * prints, and ends it again. The constructor creates the directory, writes the config and spawns
 * the daemon with stdout on a pipe and stderr in a log file there. It then blocks in ReadLine for
 * the first line. Any failure on that path goes through Stop, which ends the child and removes the
 * directory before the exception leaves. ScopedEnv saves one variable's value on construction and
 * puts it back on destruction.
 */
#include "platform/linux/testing/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Passed to posix_spawnp so the daemon runs with this process's current environment.
extern char** environ;

namespace pollwick::platform::testing {
namespace {

// How long the constructor waits for the daemon's address line; kStopTimeout is the grace between
// SIGTERM and SIGKILL in Stop.
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(3);

std::string MakeTempDirectory() {
  // mkdtemp replaces the trailing XXXXXX in place, so the returned string is the created
  // directory's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "pollwick-bus-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void WriteConfig(const std::string& path, const std::string& socket_path) {
  std::ofstream config(path);
  config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <listen>unix:path="
         << socket_path
         << "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
  // The flush makes a write error show here rather than be lost when the stream closes at the end
  // of scope.
  if (!config.flush()) throw std::runtime_error("cannot write " + path);
}

// Reads the first line from `fd`, waiting at most until `deadline`.
std::string ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each byte waits in poll for at most the time left, so a daemon that prints nothing cannot
    // block past the deadline; reading one byte at a time never consumes anything beyond the
    // newline.
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("dbus-daemon printed no address in time");
    }
    char c;
    const ssize_t n = read(fd, &c, 1);
    // read returns 0 once every write end of the pipe is closed, which happens when the daemon
    // exits, because the parent closes its own copy right after spawning.
    if (n <= 0) throw std::runtime_error("dbus-daemon ended before printing its address");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

PrivateBus::PrivateBus() : directory_(MakeTempDirectory()) {
  try {
    const std::string config = directory_ + "/bus.conf";
    WriteConfig(config, directory_ + "/bus");
    int out[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 action below gives it a copy of the
    // write end as stdout, and that copy does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string log = directory_ + "/daemon.log";  // its complaints, kept out of test output
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string config_arg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"),     const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"),        const_cast<char*>("--nosyslog"),
                    const_cast<char*>("--print-address"), nullptr};
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end now is what lets ReadLine see end of file when the daemon
    // dies.
    close(out[1]);
    if (r != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start dbus-daemon");
    }
    // Set before waiting so that the outer catch's Stop kills the daemon if no address arrives.
    pid_ = pid;
    try {
      address_ = ReadLine(out[0], std::chrono::steady_clock::now() + kStartTimeout);
    } catch (const std::runtime_error& e) {
      close(out[0]);
      // The daemon's stderr log is appended to the error, so a failing test shows why the daemon
      // did not start.
      std::ifstream complaints(log);
      throw std::runtime_error(e.what() + std::string(": ") +
                               std::string(std::istreambuf_iterator<char>(complaints), {}));
    }
    close(out[0]);
  } catch (...) {
    // A throwing constructor runs no destructor, so the child and the directory are cleaned up
    // here.
    Stop();
    throw;
  }
}

PrivateBus::~PrivateBus() { Stop(); }

void PrivateBus::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    // Polls every 5 ms; waitpid returns 0 while the child runs, and any other result (reaped or an
    // error) ends the loop.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reset so that a second Stop only retries removing the directory.
    pid_ = -1;
  }
  std::error_code ignored;
  // Errors are ignored so that Stop never throws, including from the destructor.
  std::filesystem::remove_all(directory_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // An unset variable leaves old_value_ empty, and the destructor then unsets the variable rather
  // than setting it to an empty string.
  if (const char* old = getenv(name)) old_value_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_value_) {
    setenv(name_.c_str(), old_value_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace pollwick::platform::testing
