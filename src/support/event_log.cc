/*
 * Writes the agent's diagnostics to the system event log. LogEvent makes a fresh TNTEventLog for
 * each call, which registers the source, opens it and writes one event chosen by level.
 * TryLogEvent and the two host-error writers wrap this path so a failing log does not reach their
 * callers.
 */
#include "support/event_log.h"

#include <atomic>
#include <cstdio>

#include "support/errors.h"

namespace pollwick {
namespace {

constexpr char kPlaceholderAppName[] = "EventLog";

}  // namespace

void LogEvent(platform::System& system, const std::string& message, int32_t level) {
  // The reporter lives only for this call, and its scoped handle is released on return. That is
  // why no source stays open between events.
  TNTEventLog reporter(system.EventLog());
  reporter.SetAppName(kEventSourceName);
  reporter.Open();
  // Levels outside 0 to 2 fall to default and write nothing, after the source was already
  // registered and opened.
  switch (level) {
    case kLogInformation:
      reporter.LogInformation(message);
      break;
    case kLogWarning:
      reporter.LogWarning(message);
      break;
    case kLogError:
      reporter.LogError(message);
      break;
    default:
      break;
  }
}

bool TryLogEvent(platform::System& system, const std::string& message, int32_t level) noexcept {
  // Shared by every caller in the process. exchange lets only the first failing call print, even
  // when threads fail together.
  static std::atomic<bool> reported{false};
  try {
    LogEvent(system, message, level);
    return true;
  } catch (const std::exception& error) {
    if (!reported.exchange(true)) {
      std::fprintf(stderr, "pollwick: events cannot be written: %s\n", error.what());
    }
  } catch (...) {
    if (!reported.exchange(true)) std::fputs("pollwick: events cannot be written\n", stderr);
  }
  return false;
}

std::string ClipClientText(std::string_view text) {
  // Example: a 300-byte text becomes its first 256 bytes followed by "...[cut, 300 bytes in all]".
  if (text.size() <= kClientTextLimit) return std::string(text);
  return std::string(text.substr(0, kClientTextLimit)) + "...[cut, " + std::to_string(text.size()) +
         " bytes in all]";
}

namespace {

// An error event with identifier 0 under `source`, without registering it. Never throws.
void WriteHostError(platform::EventLogApi& log, const std::string& source,
                    const std::string& message) noexcept {
  try {
    // The scoped handle is released when this block ends, also when WriteEvent throws.
    const platform::ScopedEventSource handle(log, log.OpenSource(source));
    if (handle.get() != nullptr) {
      log.WriteEvent(handle.get(), platform::EventType::kError, 0, message);
    }
  } catch (...) {
    // Nowhere left to report it.
  }
}

}  // namespace

void LogApplicationError(platform::System& system, const std::string& message) {
  std::string source;
  try {
    source = system.ExecutableFileName();
  } catch (...) {
    source = kEventSourceName;
  }
  WriteHostError(system.EventLog(), source, message);
}

void LogServiceHostError(platform::System& system, const std::string& message) {
  WriteHostError(system.EventLog(), kEventSourceName, message);
}

TNTEventLog::TNTEventLog(platform::EventLogApi& log)
    : log_(log), app_name_(kPlaceholderAppName), handle_(log) {}

void TNTEventLog::SetAppName(const std::string& name) {
  if (name == app_name_) return;
  app_name_ = name.empty() ? kPlaceholderAppName : name;
}

void TNTEventLog::Open() {
  RegisterApplication();
  handle_.Reset(log_.OpenSource(app_name_));
  // enabled_ stays false when the log refuses the source, so later Log calls on a reporter whose
  // Open threw write nothing.
  enabled_ = handle_.get() != nullptr;
  if (!enabled_) throw ENTLogError("Unable to register event source.");
}

void TNTEventLog::RegisterApplication() { log_.RegisterApplication(app_name_); }

void TNTEventLog::LogInformation(const std::string& text) {
  Report(platform::EventType::kInformation, kInformationEventId, text);
}

void TNTEventLog::LogWarning(const std::string& text) {
  Report(platform::EventType::kWarning, kWarningEventId, text);
}

void TNTEventLog::LogError(const std::string& text) {
  Report(platform::EventType::kError, kErrorEventId, text);
}

void TNTEventLog::Report(platform::EventType type, uint32_t event_id, const std::string& text) {
  // Before Open, or after a failed one, this writes nothing.
  if (enabled_) log_.WriteEvent(handle_.get(), type, event_id, text);
}

}  // namespace pollwick
