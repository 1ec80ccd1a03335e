// The text forms of an event: a JSON object per line for the event file, a line for standard
// error, the message for syslog. None of them lets a byte of the event break its line.
#ifndef POLLWICK_PLATFORM_LINUX_EVENT_LINES_H_
#define POLLWICK_PLATFORM_LINUX_EVENT_LINES_H_

#include <string>
#include <string_view>

#include "platform/linux/event_sinks.h"

namespace pollwick::platform {

// {"time":…,"source":…,"level":…,"id":…,"message":…} and "\n". Source and message keep every
// byte: `"` and `\` are escaped, any byte outside printable ASCII is written as \u00XX.
std::string JsonEventLine(const EventRecord& event, std::string_view time);

// "source level 0xID: message" and "\n", control characters of source and message as \xXX:
// C0 bytes, DEL and the UTF-8 form of C1 controls.
std::string StderrEventLine(const EventRecord& event);

// The message with its control characters as \xXX, as on standard error.
std::string SyslogEventText(std::string_view text);

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LINUX_EVENT_LINES_H_
