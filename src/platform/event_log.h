// The system's event log: the Windows Application log, or on Linux the journal, syslog,
// standard error or a file of JSON lines.
#ifndef POLLWICK_PLATFORM_EVENT_LOG_H_
#define POLLWICK_PLATFORM_EVENT_LOG_H_

#include <cstdint>
#include <string>

namespace pollwick::platform {

// Event types, with the Windows numbering.
enum class EventType : uint16_t { kError = 1, kWarning = 2, kInformation = 4 };

struct EventSource;  // an open event source; opaque

class EventLogApi {
 public:
  virtual ~EventLogApi() = default;

  // Makes sure `source` is registered with the log, creating its registration when missing
  // and leaving an existing one untouched. Throws ENTLogError "Unable to register
  // application." when it can be neither found nor created, ERegistryException when a value
  // of a new registration cannot be written.
  virtual void RegisterApplication(const std::string& source) = 0;

  // Opens `source` for reporting; nullptr when the log refuses.
  virtual EventSource* OpenSource(const std::string& source) = 0;

  // Writes one event whose only insertion string is `text`. A failure is not reported.
  virtual void WriteEvent(EventSource* source, EventType type, uint32_t event_id,
                          const std::string& text) = 0;

  // Closes a source that OpenSource opened.
  virtual void CloseSource(EventSource* source) = 0;
};

// Owns a source that OpenSource opened (or nullptr) and closes it when destroyed or reset.
class ScopedEventSource {
 public:
  explicit ScopedEventSource(EventLogApi& log, EventSource* source = nullptr)
      : log_(log), source_(source) {}
  ~ScopedEventSource() { Reset(); }
  ScopedEventSource(const ScopedEventSource&) = delete;
  ScopedEventSource& operator=(const ScopedEventSource&) = delete;

  EventSource* get() const { return source_; }
  void Reset(EventSource* source = nullptr) {
    if (source_ != nullptr) log_.CloseSource(source_);
    source_ = source;
  }

 private:
  EventLogApi& log_;
  EventSource* source_;
};

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_EVENT_LOG_H_
