// The few socket choices that differ between the platforms.
#ifndef POLLWICK_PLATFORM_LISTENER_OPTIONS_H_
#define POLLWICK_PLATFORM_LISTENER_OPTIONS_H_

namespace pollwick::platform {

// Whether the listening socket sets SO_REUSEADDR. On Linux it lets a restarted agent bind
// while connections of the last run linger in TIME_WAIT; on Windows the option would let
// another program take over the port, so it stays off there.
bool ReuseListenerAddress();

// First words of a socket error's text ("Windows socket error" on Windows).
const char* SocketErrorPrefix();

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LISTENER_OPTIONS_H_
