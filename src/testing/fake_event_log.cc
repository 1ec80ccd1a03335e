/*
 * Implements the in-memory event log. Each opened source gets a heap string holding its name, and
 * that string's address serves as the opaque EventSource handle, so written events can carry the
 * source name. One mutex guards the recorded lists, letting tests read events, open-source counts
 * and registrations while other threads write.
 */
#include "testing/fake_event_log.h"

#include <algorithm>

#include "support/errors.h"

namespace pollwick::testing {

void FakeEventLog::RegisterApplication(const std::string& source) {
  std::lock_guard lock(mutex_);
  if (fail_register_application) throw ENTLogError("Unable to register application.");
  // Registering the same source twice keeps a single entry.
  if (std::find(registered_.begin(), registered_.end(), source) == registered_.end()) {
    registered_.push_back(source);
  }
}

platform::EventSource* FakeEventLog::OpenSource(const std::string& source) {
  std::lock_guard lock(mutex_);
  // When refuse_source is set, opening fails with nullptr and nothing is recorded.
  if (refuse_source) return nullptr;
  open_.push_back(new std::string(source));
  // The handle is the string's address; WriteEvent and CloseSource cast it back to read or free
  // the name.
  return reinterpret_cast<platform::EventSource*>(open_.back());
}

void FakeEventLog::WriteEvent(platform::EventSource* source, platform::EventType type,
                              uint32_t event_id, const std::string& text) {
  std::lock_guard lock(mutex_);
  events_.push_back({*reinterpret_cast<std::string*>(source), type, event_id, text});
}

void FakeEventLog::CloseSource(platform::EventSource* source) {
  std::lock_guard lock(mutex_);
  auto* name = reinterpret_cast<std::string*>(source);
  // The exact pointer is removed before the string is deleted, so OpenSources drops by one for
  // each close.
  open_.erase(std::find(open_.begin(), open_.end(), name));
  delete name;
}

std::vector<RecordedEvent> FakeEventLog::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeEventLog::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<std::string> FakeEventLog::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& event : events_) texts.push_back(event.text);
  return texts;
}

int FakeEventLog::OpenSources() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

std::vector<std::string> FakeEventLog::Registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

}  // namespace pollwick::testing
