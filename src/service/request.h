// The query protocol: a request is "password&command&args", split at every "&" with no
// escape, and answered with one text reply.
//
// Nothing here touches a socket, and the system only through its event log: the commands'
// work is behind TCommandHandlers, which the service module implements from live state and
// tests fake.
#ifndef POLLWICK_SERVICE_REQUEST_H_
#define POLLWICK_SERVICE_REQUEST_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace pollwick {

// The fields of one request: 0 the password, 1 the command number, 2 and on the arguments.
using TArgv = std::vector<std::string>;

inline constexpr std::string_view kWrongPasswordReply = "ERROR:Wrong password";
inline constexpr std::string_view kUnknownRequestReply = "ERROR:Unknown request number";
inline constexpr std::string_view kMalformedRequestReply =
    "ERROR:Malformed request or internal error. Check EventLog:";

// Delivers the reply of a request that is answered later, on the event loop. Called once.
using TReplyCallback = std::function<void(std::string reply)>;

// The way a command answers later: Defer() marks the request's reply as coming later and
// gives the callback that delivers it. The request's connection is not read meanwhile.
class TReplyDeferral {
 public:
  virtual TReplyCallback Defer() = 0;

 protected:
  ~TReplyDeferral() = default;
};

// What each command asks of the agent. Any of these may throw; the error becomes the
// malformed-request reply.
class TCommandHandlers {
 public:
  virtual ~TCommandHandlers() = default;
  virtual std::string AgentVersion() = 0;                         // command 1
  virtual int32_t AverageCpuLoad(int32_t sample_count) = 0;       // command 2
  virtual int64_t Uptime() = 0;                                   // command 3
  virtual int64_t DriveFreeBytes(const std::string& drive) = 0;   // command 4
  virtual int64_t DriveTotalBytes(const std::string& drive) = 0;  // command 4
  virtual std::string CheckServices(const TArgv& argv) = 0;       // command 5
  virtual std::string CheckProcesses(const TArgv& argv) = 0;      // command 6
  virtual int64_t CommitLimit() = 0;                              // command 7
  virtual int64_t CommittedBytes() = 0;                           // command 7
  virtual std::string QueryCounter(const std::string& path) = 0;  // command 8

  // Commands 5 and 8 where the reply may come later: the reply now, or nullopt once
  // `later.Defer()` was taken; its callback then gets the reply. An error raised before
  // deferring is answered as above; after deferring, the command answers for itself. By
  // default they answer at once with the commands above.
  virtual std::optional<std::string> CheckServicesLater(const TArgv& argv, TReplyDeferral& later);
  virtual std::optional<std::string> QueryCounterLater(const std::string& path,
                                                       TReplyDeferral& later);
};

// Replaces `argv` with the fields of `request`: n ampersands give n + 1 fields. Never fails.
void SetArgvFromRequest(std::string_view request, TArgv& argv);

// Integer value of a request field: bytes before the first NUL, leading spaces skipped, then
// either [+-]decimal in 32-bit range or a $/x/X/0x/0X prefix and at most 32 bits of hex
// (two's complement); nothing may follow. Anything else gives `default_value`.
int32_t FieldToInt(std::string_view field, int32_t default_value);

// Answers one request: splits it into `argv`, checks the password, runs the command.
// Errors raised by a command become the malformed-request reply and are logged at error
// level in `system`'s event log; only a failure to log that error leaves this function.
std::string ProcessRequest(platform::System& system, std::string_view request,
                           const std::string& password, TArgv& argv, TCommandHandlers& commands);

// The same, where commands 5 and 8 may answer later: nullopt when the reply comes through
// `later`.
std::optional<std::string> ProcessRequest(platform::System& system, std::string_view request,
                                          const std::string& password, TArgv& argv,
                                          TCommandHandlers& commands, TReplyDeferral& later);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_REQUEST_H_
