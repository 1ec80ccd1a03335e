// An in-memory event log for tests (FakeSystem has one): records every event written to it.
#ifndef POLLWICK_TESTING_FAKE_EVENT_LOG_H_
#define POLLWICK_TESTING_FAKE_EVENT_LOG_H_

#include <mutex>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace pollwick::testing {

// One written event, with the name of the source it was written through.
struct RecordedEvent {
  std::string source;
  platform::EventType type;
  uint32_t event_id;
  std::string text;
};

// Events, Texts, OpenSources and Registered return copies taken under the lock, so tests can
// inspect them while writers keep going.
class FakeEventLog : public platform::EventLogApi {
 public:
  void RegisterApplication(const std::string& source) override;
  platform::EventSource* OpenSource(const std::string& source) override;
  void WriteEvent(platform::EventSource* source, platform::EventType type, uint32_t event_id,
                  const std::string& text) override;
  void CloseSource(platform::EventSource* source) override;

  std::vector<RecordedEvent> Events() const;
  void Clear();
  std::vector<std::string> Texts() const;
  int OpenSources() const;
  std::vector<std::string> Registered() const;

  // Failure switches.
  bool fail_register_application = false;
  // Makes OpenSource return nullptr.
  bool refuse_source = false;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> registered_;
  // Names owned by this log, one per open source; these pointers are the handles given out.
  std::vector<std::string*> open_;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_FAKE_EVENT_LOG_H_
