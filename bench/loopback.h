// Small blocking and non-blocking socket helpers for the load client: connections to
// 127.0.0.1, a free port, and reading a reply that has no terminator.
#ifndef POLLWICK_BENCH_LOOPBACK_H_
#define POLLWICK_BENCH_LOOPBACK_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/scoped_fd.h"

namespace pollwick::bench {

using platform::ScopedFd;
using Clock = std::chrono::steady_clock;

// A TCP port on 0.0.0.0 that was free a moment ago.
uint16_t FreePort();

// Starts a connection to 127.0.0.1:`port` on a new socket. With `blocking` false the
// connect may still be in progress (EINPROGRESS); otherwise it has completed. An invalid fd
// and errno set on failure. No socket options are set besides O_NONBLOCK.
ScopedFd StartConnect(uint16_t port, bool blocking);

// A blocking connection, retried while refused until `timeout` has passed. Invalid on
// failure.
ScopedFd ConnectWithRetry(uint16_t port, std::chrono::milliseconds timeout);

// Writes all of `bytes` on a blocking socket; false on failure.
bool SendAll(int fd, std::string_view bytes);

enum class ReadResult { kComplete, kLonger, kTimeout, kClosed };

// Bounds every blocking receive on `fd` (SO_RCVTIMEO, an option of the client's own socket).
bool SetReceiveTimeout(int fd, std::chrono::milliseconds timeout);

// Reads one reply of `length` bytes with blocking receives (one receive when the reply
// arrives in one piece, as it does on loopback). kLonger when the piece that completed it
// carried more bytes than expected; kTimeout when a receive timed out (SetReceiveTimeout).
ReadResult ReadReply(int fd, size_t length);

// Reads what arrives: waits up to `first` for the first bytes, then goes on until nothing
// more arrives for `quiet`. Used once, to learn a reply.
std::string ReadUntilQuiet(int fd, std::chrono::milliseconds first,
                           std::chrono::milliseconds quiet);

}  // namespace pollwick::bench

#endif  // POLLWICK_BENCH_LOOPBACK_H_
