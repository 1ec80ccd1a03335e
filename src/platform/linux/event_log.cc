// The Linux event log: every event goes to each sink in effect (event_sinks.h). A source is
// "registered" when every sink can be written; opening a source opens each sink for the one
// event that LogEvent writes.
#include "platform/event_log.h"
#include "platform/linux/native.h"

#include <memory>
#include <vector>

#include "platform/linux/event_sinks.h"
#include "support/errors.h"

namespace pollwick::platform {

struct EventSource {
  std::string name;
  std::vector<std::unique_ptr<EventSinkWriter>> writers;
};

namespace {

class LinuxEventLog : public EventLogApi {
 public:
  void RegisterApplication(const std::string&) override {
    for (const auto& sink : ActiveEventSinks()) {
      if (!sink->Usable()) throw ENTLogError("Unable to register application.");
    }
  }

  EventSource* OpenSource(const std::string& source) override {
    auto handle = std::make_unique<EventSource>();
    handle->name = source;
    for (const auto& sink : ActiveEventSinks()) {
      std::unique_ptr<EventSinkWriter> writer = sink->Open();
      if (!writer) return nullptr;
      handle->writers.push_back(std::move(writer));
    }
    return handle.release();
  }

  void WriteEvent(EventSource* source, EventType type, uint32_t event_id,
                  const std::string& text) override {
    const EventRecord event{source->name, type, event_id, text};
    for (const auto& writer : source->writers) writer->Write(event);
  }

  // Takes back the source that OpenSource handed out.
  void CloseSource(EventSource* source) override { std::unique_ptr<EventSource> owned(source); }
};

}  // namespace

EventLogApi& SystemEventLog() {
  static LinuxEventLog log;
  return log;
}

}  // namespace pollwick::platform
