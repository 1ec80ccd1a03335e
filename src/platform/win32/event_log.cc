/*
 * Writes agent events to the Windows Application event log. RegisterApplication creates the
 * source's key under kSourcesKey once, naming the running executable as the message file along
 * with the three supported event types; a key that already exists is used as it stands.
 * OpenSource, WriteEvent and CloseSource wrap one event-source handle, which a caller opens,
 * writes through and closes, in that order. One instance serves the process through
 * SystemEventLog.
 */
#include "platform/event_log.h"

#include <windows.h>

#include "platform/win32/native.h"
#include "platform/win32/scoped_handle.h"
#include "support/errors.h"

namespace pollwick::platform {
namespace {

constexpr char kSourcesKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Any failure to store a value throws and names the value; the key stays, with whatever was
// written before the failure.
void SetValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  if (RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS) {
    throw ERegistryException(std::string("Failed to set data for '") + name + "'");
  }
}

// The Application event log; the executable is the source's message file.
class WindowsEventLog : public EventLogApi {
 public:
  void RegisterApplication(const std::string& source) override {
    const std::string path = kSourcesKey + source;
    ScopedRegKey key;
    // Any successful open counts as registered. A failed open, for whatever reason, falls through
    // to creating the key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, key.out()) ==
        ERROR_SUCCESS) {
      return;  // an existing registration is used as it stands
    }
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
      throw ENTLogError("Unable to register application.");
    }
    const std::string message_file = ExecutablePath();
    // size() + 1 stores the terminating NUL, as REG_SZ expects.
    SetValue(key.get(), "EventMessageFile", REG_SZ, message_file.c_str(),
             static_cast<DWORD>(message_file.size() + 1));
    SetValue(key.get(), "TypesSupported", REG_DWORD, &kTypesSupported, sizeof kTypesSupported);
  }

  EventSource* OpenSource(const std::string& source) override {
    // A null server name registers the source on the local computer; a failure gives a null
    // handle.
    return static_cast<EventSource*>(RegisterEventSourceA(nullptr, source.c_str()));
  }

  void WriteEvent(EventSource* source, EventType type, uint32_t event_id,
                  const std::string& text) override {
    const char* strings[] = {text.c_str()};
    // One insertion string, category 0, no user SID and no raw data. ReportEventA's result is not
    // checked.
    ReportEventA(static_cast<HANDLE>(source), static_cast<WORD>(type), 0, event_id, nullptr, 1, 0,
                 strings, nullptr);
  }

  void CloseSource(EventSource* source) override {
    DeregisterEventSource(static_cast<HANDLE>(source));
  }
};

}  // namespace

EventLogApi& SystemEventLog() {
  static WindowsEventLog log;
  return log;
}

}  // namespace pollwick::platform
