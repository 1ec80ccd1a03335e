// Command handlers with fixed answers that record what they were asked.
#ifndef POLLWICK_TESTING_FAKE_COMMANDS_H_
#define POLLWICK_TESTING_FAKE_COMMANDS_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/request.h"
#include "support/errors.h"

namespace pollwick::testing {

// Stands in for TCommandHandlers with fixed answers. The public fields below script some answers
// and record what the calls were given, in call order.
class FakeCommands : public TCommandHandlers {
 public:
  std::string AgentVersion() override { return "1.0.6.2"; }
  int32_t AverageCpuLoad(int32_t count) override {
    sample_counts.push_back(count);
    // The count is recorded before the check, so a refused count of zero or less still shows in
    // sample_counts.
    if (count <= 0) throw EDivByZero();
    return 42;
  }
  int64_t Uptime() override { return uptime; }
  int64_t DriveFreeBytes(const std::string& drive) override {
    drives.push_back(drive);
    // Only drives starting with "C" answer; any other string gives -1. Only this call, not
    // DriveTotalBytes, records the drive.
    return drive.starts_with("C") ? 1000 : -1;
  }
  int64_t DriveTotalBytes(const std::string& drive) override {
    return drive.starts_with("C") ? 5000 : -1;
  }
  std::string CheckServices(const TArgv& argv) override {
    seen_argv = argv;
    return "0&All services are running";
  }
  std::string CheckProcesses(const TArgv& argv) override {
    seen_argv = argv;
    return "0&All processes are running";
  }
  int64_t CommitLimit() override { return commit_limit; }
  int64_t CommittedBytes() override { return committed; }
  std::string QueryCounter(const std::string& path) override {
    paths.push_back(path);
    // Setting counter_error makes the query throw with that text, after the path has been
    // recorded.
    if (counter_error) throw std::runtime_error(*counter_error);
    return "12.50000";
  }

  int64_t uptime = 0;
  int64_t commit_limit = 0;
  int64_t committed = 0;
  std::optional<std::string> counter_error;
  std::vector<int32_t> sample_counts;
  std::vector<std::string> drives;
  std::vector<std::string> paths;
  // Holds the argv of the latest CheckServices or CheckProcesses call; each call overwrites it.
  TArgv seen_argv;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_FAKE_COMMANDS_H_
