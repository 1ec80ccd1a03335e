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

// How many connections the process's descriptor limit leaves room for, after the
// descriptors the agent needs for itself (Linux: RLIMIT_NOFILE less a reserve; Windows has
// no such limit on sockets: INT_MAX).
int MaxConnectionsForDescriptors();

// SO_SNDBUF for an accepted connection, in bytes; 0 leaves the system's choice. On Linux the
// send buffer grows to megabytes for a client that does not read; replies are small, and
// what does not fit waits in the connection's own queue of one reply.
int ConnectionSendBufferSize();

}  // namespace pollwick::platform

#endif  // POLLWICK_PLATFORM_LISTENER_OPTIONS_H_
