// Feeds arbitrary bytes to the /proc parsers as file content, and as process names that any
// local user can choose: the kernel's 15-byte name of this process and the file name of a
// child's executable.
//
// Properties: a name from /proc/PID/stat is the name the process set, whatever bytes it
// holds; the scan reports a process by its executable's file name; device and interface
// names hold no blank; nothing crashes or overflows.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/linux/proc_file.h"
#include "platform/linux/proc_parse.h"
#include "platform/linux/proc_processes.h"

namespace {

using pollwick::fuzz::Check;
using namespace pollwick::platform;

void CheckParsers(std::string_view text) {
  FindCpuTimes(text, -1);
  for (int cpu : CpuNumbers(text)) FindCpuTimes(text, cpu);
  FindNamedValue(text, "CommitLimit");
  ParseUptime(text);
  ParseLoadavgThreads(text);
  if (const std::optional<ProcessStat> stat = ParseProcessStat(text)) {
    Check(stat->name == text.substr(text.find('(') + 1, text.rfind(')') - text.find('(') - 1),
          "a process name runs from the first ( to the last )");
  }
  for (const std::string& name : DiskNames(text)) {
    Check(!name.empty() && name.find_first_of(" \t\n") == std::string::npos,
          "a device name is one field");
    FindDiskSectors(text, name);
  }
  for (const std::string& name : InterfaceNames(text)) {
    Check(!name.empty() && name.find_first_of(" \t\n:") == std::string::npos,
          "an interface name is one field");
    FindInterfaceBytes(text, name);
  }
  Check(CountEstablishedTcp(text) <=
            static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')),
        "at most one connection per line");
}

// This process's kernel name, as any process may set it, read back through /proc.
void CheckOwnStatName(std::string_view bytes) {
  const std::string name(bytes.substr(0, std::min<size_t>(15, bytes.find('\0'))));
  prctl(PR_SET_NAME, name.c_str());
  std::string stat;
  Check(ReadProcFileOnce("/proc/self/stat", &stat), "own stat file reads");
  const std::optional<ProcessStat> parsed = ParseProcessStat(stat);
  Check(parsed && parsed->name == name, "the stat name is the name the process set");
}

// A child running a copy of sleep(1); renaming the copy renames what /proc/PID/exe shows.
class Child {
 public:
  Child() {
    directory_ = pollwick::fuzz::ScratchDirectory("pollwick-proc-fuzz");
    Check(!directory_.empty(), "a scratch directory");
    path_ = directory_ + "/child";
    std::filesystem::copy_file("/bin/sleep", path_);
    int ready[2];
    Check(pipe2(ready, O_CLOEXEC) == 0, "pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execl(path_.c_str(), "sleep", "infinity", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);  // end of file: the exec has happened
  }
  ~Child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Gives the executable the file name `name`; false when the file system refuses it.
  bool Rename(const std::string& name) {
    const std::string to = directory_ + "/" + name;
    if (rename(path_.c_str(), to.c_str()) != 0) return false;
    path_ = to;
    return true;
  }
  pid_t Pid() const { return pid_; }

 private:
  std::string directory_;
  std::string path_;
  pid_t pid_ = -1;
};

void CheckExecutableName(Child& child, std::string_view bytes) {
  std::string name(bytes.substr(0, 255));
  std::erase(name, '/');
  std::erase(name, '\0');
  if (name.empty() || name == "." || name == ".." || !child.Rename(name)) return;
  std::string expected = name;
  if (expected.ends_with(" (deleted)")) expected.resize(expected.size() - 10);
  Check(ProcessName(child.Pid()) == expected, "a process is named by its executable's file name");
  // A whole scan costs a read of every process: one in 16 inputs.
  static unsigned inputs = 0;
  if (inputs++ % 16 != 0) return;
  std::vector<ProcessEntry> processes;
  Check(ScanProcesses(&processes), "/proc scans");
  Check(std::any_of(
            processes.begin(), processes.end(),
            [&](const ProcessEntry& p) { return p.pid == child.Pid() && p.name == expected; }),
        "the scan lists the process by that name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Child child;
  const std::string_view text = pollwick::fuzz::AsText(data, size);
  CheckParsers(text);
  CheckOwnStatName(text);
  CheckExecutableName(child, text);
  return 0;
}
