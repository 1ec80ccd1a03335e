// Where the Linux agent's events go: the systemd journal, syslog(3), standard error, or a
// file of JSON lines that tests read back. The event log (event_log.cc) writes every event
// to each sink in effect.
#ifndef POLLWICK_PLATFORM_LINUX_EVENT_SINKS_H_
#define POLLWICK_PLATFORM_LINUX_EVENT_SINKS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_log.h"

namespace pollwick::platform {

// Replaces the sinks in effect by the one that `sink_name` names: "journal", "syslog",
// "stderr" or "file:PATH". Throws EPollwickError when `sink_name` names none of these, or when
// the file cannot be opened for appending (it is created when missing).
//
// Until the first call the default is in effect: the journal when its socket exists, else
// syslog; and standard error as well when it is a terminal.
void ConfigureEventSinks(const std::string& sink_name);

// One event as a sink sees it.
struct EventRecord {
  std::string_view source;
  EventType type;
  uint32_t event_id;
  std::string_view text;
};

// A sink opened for one source; writes events until destroyed. A failed write is dropped.
class EventSinkWriter {
 public:
  virtual ~EventSinkWriter() = default;
  virtual void Write(const EventRecord& event) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // True when events can be written now.
  virtual bool Usable() const = 0;
  // A writer for one source; nullptr when the sink cannot be written.
  virtual std::unique_ptr<EventSinkWriter> Open() const = 0;
};

// The sinks in effect. They stay valid for as long as the caller holds them, also across a
// later ConfigureEventSinks.
std::vector<std::shared_ptr<const EventSink>> ActiveEventSinks();

// The sinks chosen so far, as one value; empty `sinks` with `chosen` false: the default,
// picked on first use. Tests save and restore it.
struct EventSinkChoice {
  bool chosen = false;
  std::vector<std::shared_ptr<const EventSink>> sinks;
};
EventSinkChoice CurrentEventSinkChoice();
void SetEventSinkChoice(EventSinkChoice choice);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_EVENT_SINKS_H_
