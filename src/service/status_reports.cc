/*
 * Builds the replies of commands 5 and 6 as a code, '&', and a text naming the fields from 3 on.
 * Both go through BuildReport, which walks the names in order, classifies each, and takes its
 * wording from one of two word sets. A field 2 of SHOWALL also lists running names. Services get
 * one looked-up state per name before the report; processes are listed once, at the first name.
 */
#include "service/status_reports.h"

#include <functional>
#include <optional>
#include <vector>

#include "platform/system_info.h"
#include "support/ascii.h"
#include "support/probes.h"

namespace pollwick {
namespace {

// Processes are only ever kRunning or kDown, so the process words' null neither is never read.
enum class Status { kRunning, kDown, kNeither };

// The fixed texts that tell the two reports apart.
struct ReportWords {
  const char* running;
  const char* down;
  const char* neither;
  const char* no_name;
  const char* all_running;
};

constexpr ReportWords kServiceWords = {": Started -", ": Stopped -", ": Unknown -",
                                       "No service to check", "All services are running"};
constexpr ReportWords kProcessWords = {": Running -", ": not running -", nullptr,
                                       "No process to check", "All processes are running"};

// Case-insensitive and cut at the first NUL, so "showall" and "SHOWALL\0x" both count.
bool ShowAll(const std::string& option) {
  return EqualIgnoringAsciiCase(std::string_view(option).substr(0, option.find('\0')), "SHOWALL");
}

std::string BuildReport(const TArgv& argv, const ReportWords& words,
                        const std::function<Status(const std::string&)>& classify) {
  // Fewer than four fields means there is no name to check; this is answered with code -1.
  if (argv.size() < 4) return "-1&" + std::string(words.no_name);
  const bool show_all = ShowAll(argv[2]);
  int code = 0;
  std::string text;
  for (size_t i = 3; i < argv.size(); ++i) {
    const std::string& name = argv[i];
    const Status status = classify(name);
    const char* word = nullptr;
    if (status == Status::kRunning) {
      if (show_all) word = words.running;
    } else if (status == Status::kDown) {
      word = words.down;
      code = 2;
    } else {
      word = words.neither;
      // Down sets 2 and unknown sets 1 only over 0, so a stopped name outranks an unknown one in
      // any order.
      if (code == 0) code = 1;
    }
    // Each entry is " name" plus its word, e.g. " a: Running -"; a running name without SHOWALL
    // adds nothing.
    if (word != nullptr) text.append(" ").append(name).append(word);
  }
  if (text.empty()) {
    text = words.all_running;
  } else {
    text.pop_back();  // the "-" of the last entry: the text starts and ends with a space
  }
  return std::to_string(code) + "&" + text;
}

}  // namespace

std::string CheckServices(const TArgv& argv, platform::System& system) {
  std::vector<int32_t> states;
  for (size_t i = 3; i < argv.size(); ++i) states.push_back(GetServiceState(system, "", argv[i]));
  return ServiceReport(argv, states);
}

std::string ServiceReport(const TArgv& argv, const std::vector<int32_t>& states) {
  size_t next = 0;
  return BuildReport(argv, kServiceWords, [&](const std::string&) {
    // States are matched to names by position; a name past the end of states is classified from
    // kNoServiceState.
    const int32_t state = next < states.size() ? states[next] : platform::kNoServiceState;
    ++next;
    switch (state) {
      case platform::kServiceRunning:
        return Status::kRunning;
      case platform::kServiceStopped:
        return Status::kDown;
      default:
        return Status::kNeither;
    }
  });
}

std::string CheckProcesses(const TArgv& argv, platform::System& system) {
  std::optional<std::vector<std::string>> processes;  // taken at the first name
  return BuildReport(argv, kProcessWords, [&](const std::string& name) {
    if (!processes) {
      processes.emplace();
      // A failed listing is treated as an empty list.
      if (!system.RunningProcesses(&*processes)) processes->clear();
    }
    return ProcessListHas(*processes, name) ? Status::kRunning : Status::kDown;
  });
}

}  // namespace pollwick
