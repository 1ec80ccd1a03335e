// Child processes that run a copy of sleep(1) under a chosen file name, so a
// test can look for a process of a known name. The copy and the children go with the object.
#ifndef POLLWICK_PLATFORM_LINUX_TESTING_NAMED_CHILDREN_H_
#define POLLWICK_PLATFORM_LINUX_TESTING_NAMED_CHILDREN_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace pollwick::platform::testing {

class NamedChildren {
 public:
  // `name` gets the test process's id appended, so parallel runs do not meet.
  explicit NamedChildren(const std::string& name)
      : directory_(std::filesystem::temp_directory_path() /
                   ("pollwick-child-" + std::to_string(getpid()))),
        name_(name + "-" + std::to_string(getpid())) {
    std::filesystem::create_directories(directory_);
    std::filesystem::copy_file("/bin/sleep", Path(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~NamedChildren() {
    for (pid_t pid : pids_) Stop(pid);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  const std::string& Name() const { return name_; }
  std::string Path() const { return (directory_ / name_).string(); }
  const std::vector<pid_t>& Pids() const { return pids_; }

  // Starts one more child; its pid, or -1.
  pid_t Start() {
    const std::string program = Path();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid > 0) pids_.push_back(pid);
    // exec has happened once /proc/PID/exe names the copy.
    for (int i = 0; i < 500 && pid > 0 && ExeOf(pid) != program; ++i) usleep(2000);
    return pid;
  }

  // Ends and reaps one child.
  static void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  void StopAll() {
    for (pid_t pid : pids_) Stop(pid);
    pids_.clear();
  }

 private:
  static std::string ExeOf(pid_t pid) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  }

  std::filesystem::path directory_;
  std::string name_;
  std::vector<pid_t> pids_;
};

}  // namespace pollwick::platform::testing

#endif  // POLLWICK_PLATFORM_LINUX_TESTING_NAMED_CHILDREN_H_
