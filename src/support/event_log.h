// LogEvent, the one way the agent writes a diagnostic, and TNTEventLog, the reporter it
// uses: every call registers the source if needed, opens it, writes one event and closes it.
// Nothing is shared between calls, so LogEvent may be called from any thread. Events go to
// the given system's event log.
#ifndef POLLWICK_SUPPORT_EVENT_LOG_H_
#define POLLWICK_SUPPORT_EVENT_LOG_H_

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/event_log.h"
#include "platform/system.h"

namespace pollwick {

inline constexpr int32_t kLogInformation = 0;
inline constexpr int32_t kLogWarning = 1;
inline constexpr int32_t kLogError = 2;

inline constexpr uint32_t kInformationEventId = 0x40020001;
inline constexpr uint32_t kWarningEventId = 0x80020003;
inline constexpr uint32_t kErrorEventId = 0xC0020002;

inline constexpr char kEventSourceName[] = "Pollwick";

// Writes `message` at level 0 (information), 1 (warning) or 2 (error); any other level
// writes nothing but still registers and opens the source. Throws ENTLogError (or
// ERegistryException) when the source cannot be registered or opened.
void LogEvent(platform::System& system, const std::string& message, int32_t level);

// Like LogEvent, but a failure of the log costs nothing else: it is reported once per
// process on standard error and false is returned. For events on the way to a reply or a
// stop, which must not be lost to a log that cannot be written.
bool TryLogEvent(platform::System& system, const std::string& message, int32_t level) noexcept;

// Text that a client chose (a request, a counter path), cut for an event to at most
// kClientTextLimit bytes plus a marker that tells it was cut and how long it was.
inline constexpr size_t kClientTextLimit = 256;
std::string ClipClientText(std::string_view text);

// The last-chance handler's record of an error that escaped an event handler: an error event
// with identifier 0 under the executable's file name as source. Never throws.
void LogApplicationError(platform::System& system, const std::string& message);

// The service host's record of its own failure ("Service failed on start: ..."): an error
// event with identifier 0 under the source "Pollwick". Never throws.
void LogServiceHostError(platform::System& system, const std::string& message);

// Runs `loop` until it runs out of work or is stopped; every exception that escapes one of
// its handlers goes to LogApplicationError and the loop goes on with the next handler.
template <typename Loop>
void RunLoopWithLastChanceHandler(platform::System& system, Loop& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& error) {
      LogApplicationError(system, error.what());
    }
  }
}

class TNTEventLog {
 public:
  explicit TNTEventLog(platform::EventLogApi& log);
  TNTEventLog(const TNTEventLog&) = delete;
  TNTEventLog& operator=(const TNTEventLog&) = delete;

  const std::string& AppName() const { return app_name_; }
  // An empty name restores the placeholder.
  void SetAppName(const std::string& name);
  bool Enabled() const { return enabled_; }

  // RegisterApplication, then opens the source. Throws ENTLogError
  // "Unable to register event source." when the log refuses to open it.
  void Open();
  void RegisterApplication();

  // Each writes one event when Enabled, nothing otherwise.
  void LogInformation(const std::string& text);
  void LogWarning(const std::string& text);
  void LogError(const std::string& text);

 private:
  void Report(platform::EventType type, uint32_t event_id, const std::string& text);

  platform::EventLogApi& log_;
  bool enabled_ = false;
  std::string app_name_;
  platform::ScopedEventSource handle_;
};

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_EVENT_LOG_H_
