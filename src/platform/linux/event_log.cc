#include "platform/event_log.h"

#include <cstdio>

namespace pollwick::platform {
namespace {

// Events on standard error, one line each.
class StderrEventLog : public EventLogApi {
 public:
  void RegisterApplication(const std::string&) override {}
  EventSource* OpenSource(const std::string&) override {
    return reinterpret_cast<EventSource*>(this);
  }
  void WriteEvent(EventSource*, EventType type, uint32_t event_id,
                  const std::string& text) override {
    const char* level = type == EventType::kError     ? "error"
                        : type == EventType::kWarning ? "warning"
                                                      : "information";
    std::fprintf(stderr, "Pollwick %s 0x%08X: %s\n", level, event_id, text.c_str());
  }
  void CloseSource(EventSource*) override {}
};

}  // namespace

EventLogApi& SystemEventLog() {
  static StderrEventLog log;
  return log;
}

}  // namespace pollwick::platform
