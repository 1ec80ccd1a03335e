/*
 * Sets up a throwaway copy of the agent, runs Wine commands, and reads the events Wine traces into
 * the services.exe log. SetUp fills the fixture's paths from the environment, copies the agent
 * with a counters.defs into the temp directory, and removes leftovers of earlier runs. Wine runs
 * every command through wine_run_ with its output in a file. Tests note LogSize before acting,
 * then EventsSince and WaitForEventText parse only the log bytes written after that offset.
 */
#include "wine_support.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace pollwick::e2e {

using namespace std::chrono_literals;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string WinePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// Decodes one character at a time. A trailing backslash is kept as it is. A hex digit after a
// backslash with at least three more characters takes four hex digits as one code, so \0041
// becomes 0x41, 'A'.
std::string DecodeDebugString(std::string_view quoted) {
  std::string text;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 1 == quoted.size()) {
      text += quoted[i];
      continue;
    }
    const char escaped = quoted[++i];
    if (escaped == 'n') {
      text += '\n';
    } else if (escaped == 'r') {
      text += '\r';
    } else if (escaped == 't') {
      text += '\t';
    } else if (std::isxdigit(static_cast<unsigned char>(escaped)) && i + 3 < quoted.size()) {
      text += static_cast<char>(std::stoul(std::string(quoted.substr(i, 4)), nullptr, 16));
      i += 3;
    } else {
      text += escaped;  // \\ and \"
    }
  }
  return text;
}

// Trace lines of different threads can interleave, so the source, type and id are kept per thread
// id and joined with the next text line of that thread. A text line with no earlier line from its
// thread gets an empty source and type and id 0.
std::vector<WineEvent> ParseWineEvents(const std::string& log) {
  static const std::regex kRegister(
      R"re(^([0-9a-f]+):fixme:advapi:RegisterEventSourceA \(\(null\),"(.*)"\))re");
  static const std::regex kReport(
      R"re(^([0-9a-f]+):fixme:advapi:ReportEventA \([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,0x([0-9a-f]+),)re");
  static const std::regex kText(
      R"re(^([0-9a-f]+):(trace|warn|err):eventlog:ReportEventW L"(.*)"$)re");
  struct Pending {
    std::string source;
    uint32_t type = 0;
    uint32_t id = 0;
  };
  std::map<std::string, Pending> threads;
  std::vector<WineEvent> events;
  std::istringstream lines(log);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    // Drops a trailing carriage return so the $ anchor of kText can match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_search(line, match, kRegister)) {
      threads[match[1]].source = match[2];
    } else if (std::regex_search(line, match, kReport)) {
      Pending& pending = threads[match[1]];
      pending.type = std::stoul(match[2], nullptr, 16);
      pending.id = std::stoul(match[3], nullptr, 16);
    } else if (std::regex_search(line, match, kText)) {
      const Pending& pending = threads[match[1]];
      events.push_back({pending.source, pending.type, pending.id, DecodeDebugString(match.str(3))});
    }
  }
  return events;
}

std::vector<std::string> Texts(const std::vector<WineEvent>& events, uint32_t type) {
  std::vector<std::string> texts;
  for (const WineEvent& event : events) {
    if (event.type == type) texts.push_back(event.text);
  }
  return texts;
}

void WineFixture::SetUp() {
  agent_ = Env("POLLWICK_WINE_AGENT");
  control_ = Env("POLLWICK_WINE_CONTROL");
  wine_run_ = Env("POLLWICK_WINE_RUN");
  services_log_ = Env("POLLWICK_WINE_SERVICES_LOG");
  password_ = Env("POLLWICK_WINE_PASSWORD");
  // password_ may be empty. A failed ASSERT here only returns from this SetUp, which is why
  // subclasses check HasFatalFailure.
  ASSERT_FALSE(Env("WINEPREFIX").empty() || agent_.empty() || control_.empty() ||
               wine_run_.empty() || services_log_.empty())
      << "run through scripts/test.sh, which sets WINEPREFIX and POLLWICK_WINE_SERVICES_LOG";
  ASSERT_TRUE(std::filesystem::exists(services_log_)) << services_log_;

  std::filesystem::create_directory(dir_.File(directory_));
  std::filesystem::copy_file(agent_, AgentPath());
  dir_.Write(directory_ + "/counters.defs",
             "[0x0409]\r\nW2K_SystemTotalProcessorTime=\\Processor(_Total)\\% Processor "
             "Time\r\n");
  RemoveLeftovers();
}

// Exit codes are ignored because any of these may not exist.
void WineFixture::RemoveLeftovers() {
  Wine({"net", "stop", "Pollwick"});
  Wine({"sc", "delete", "Pollwick"});
  Wine({"reg", "delete", kProductKey, "/f"});
  Wine({"reg", "delete", kSourceKey, "/f"});
}

int WineFixture::Wine(std::vector<std::string> arguments, std::string* output,
                      std::vector<std::string> environment) {
  // The file is removed first so a command that writes nothing does not return the previous
  // command's output.
  const std::string output_path = dir_.File("wine.out");
  std::filesystem::remove(output_path);
  arguments.insert(arguments.begin(), wine_run_);
  ChildProcess::Options options;
  options.argv = std::move(arguments);
  options.environment = std::move(environment);
  options.stdout_path = options.stderr_path = output_path;
  ChildProcess wine(options);
  const int exit_code = wine.Wait(60s).value_or(-1);
  if (output != nullptr) *output = ReadFile(output_path);
  return exit_code;
}

// For output such as "STATE : 4 RUNNING" this returns 4. It returns -1 when sc fails or prints no
// STATE line.
int WineFixture::ServiceState() {
  std::string output;
  if (Wine({"sc", "query", "Pollwick"}, &output) != 0) return -1;
  static const std::regex kState(R"(STATE\s*:\s*(\d+))");
  std::smatch match;
  return std::regex_search(output, match, kState) ? std::stoi(match[1]) : -1;
}

size_t WineFixture::LogSize() const { return std::filesystem::file_size(services_log_); }

// Throws std::out_of_range if the log is now shorter than offset.
std::vector<WineEvent> WineFixture::EventsSince(size_t offset) const {
  return ParseWineEvents(ReadFile(services_log_).substr(offset));
}

// Re-reads and re-parses the log from offset on each poll until some event's text matches exactly.
bool WineFixture::WaitForEventText(size_t offset, const std::string& text,
                                   std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        for (const WineEvent& event : EventsSince(offset)) {
          if (event.text == text) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace pollwick::e2e
