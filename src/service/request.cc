/*
 * Answers one protocol request. The text is split into the caller's reused argv, field 0 is
 * compared with the password, and field 1 picks one of eight table entries that call
 * TCommandHandlers. Any std::exception from a command becomes the malformed reply and a logged
 * error. Both ProcessRequest overloads share Dispatch; the one without a deferral passes null.
 */
#include "service/request.h"

#include <algorithm>
#include <array>
#include <limits>

#include "support/ascii.h"
#include "support/event_log.h"

namespace pollwick {
namespace {

// Twelve samples make a minute, so the default 60 minutes asks command 2's handler for 720
// samples.
constexpr int32_t kSamplesPerMinute = 12;  // one sample every 5 seconds
constexpr int32_t kDefaultMinutes = 60;

// A field the request does not carry reads as empty: the password-only request then has
// command number 0, and commands 2, 4 and 8 see an empty argument.
const std::string& Field(const TArgv& argv, size_t index) {
  static const std::string kEmpty;
  return index < argv.size() ? argv[index] : kEmpty;
}

// Byte-exact comparison whose time does not depend on where the texts differ.
bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Every byte pair is folded in by OR of the XOR, so the loop never stops early at the first
  // difference.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// minutes x 12, held at the int32 limits instead of wrapping: any count beyond the ring
// reads the whole ring, any count <= 0 reads nothing.
int32_t SampleCount(int32_t minutes) {
  // Computed in 64 bits so the product cannot overflow: 357913942 minutes give 4294967304, clipped
  // to INT32_MAX, and -1 minutes give -12.
  const int64_t count = int64_t{minutes} * kSamplesPerMinute;
  if (count > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (count < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(count);
}

std::string Pair(int64_t first, int64_t second) {
  return std::to_string(first) + "&" + std::to_string(second);
}

// `later` is null where every reply is given at once.
using Command = std::optional<std::string> (*)(const TArgv&, TCommandHandlers&,
                                               TReplyDeferral* later);

// Commands 1 to 8, in order.
constexpr std::array<Command, 8> kCommands = {
    [](const TArgv&, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      return c.AgentVersion();
    },
    [](const TArgv& argv, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      const int32_t minutes = FieldToInt(Field(argv, 2), kDefaultMinutes);
      return std::to_string(c.AverageCpuLoad(SampleCount(minutes)));
    },
    [](const TArgv&, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      return std::to_string(c.Uptime());
    },
    [](const TArgv& argv, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      const std::string drive = ToUpperAscii(Field(argv, 2));
      // Held first so the free-bytes query precedes the total query; as two arguments of Pair,
      // their order would be unspecified.
      const int64_t free_bytes = c.DriveFreeBytes(drive);
      return Pair(free_bytes, c.DriveTotalBytes(drive));
    },
    [](const TArgv& argv, TCommandHandlers& c, TReplyDeferral* later) {
      return later ? c.CheckServicesLater(argv, *later) : c.CheckServices(argv);
    },
    [](const TArgv& argv, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      return c.CheckProcesses(argv);
    },
    [](const TArgv&, TCommandHandlers& c, TReplyDeferral*) -> std::optional<std::string> {
      // Queried before CommittedBytes, for the same reason as the drive pair above.
      const int64_t limit = c.CommitLimit();
      return Pair(limit, c.CommittedBytes());
    },
    [](const TArgv& argv, TCommandHandlers& c, TReplyDeferral* later) {
      return later ? c.QueryCounterLater(Field(argv, 2), *later) : c.QueryCounter(Field(argv, 2));
    },
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips one hex prefix and reports whether it found one. A single-character prefix is tried
// before "0x", and text without a prefix comes back whole.
std::string_view HexDigits(std::string_view text, bool* is_hex) {
  *is_hex = true;
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    return text.substr(1);
  }
  if (text.starts_with("0x") || text.starts_with("0X")) return text.substr(2);
  *is_hex = false;
  return text;
}

}  // namespace

// The defaults never call Defer(), so they always answer at once.
std::optional<std::string> TCommandHandlers::CheckServicesLater(const TArgv& argv,
                                                                TReplyDeferral&) {
  return CheckServices(argv);
}

std::optional<std::string> TCommandHandlers::QueryCounterLater(const std::string& path,
                                                               TReplyDeferral&) {
  return QueryCounter(path);
}

void SetArgvFromRequest(std::string_view request, TArgv& argv) {
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t amp = request.find('&', start);
    const std::string_view field =
        request.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (count == argv.size()) {
      if (argv.size() == argv.capacity()) argv.reserve(argv.size() + 10);
      argv.emplace_back();
    }
    argv[count++].assign(field);  // reuses the string's storage from earlier requests
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Drops fields left from a longer earlier request: after twelve fields, "x&y" leaves two.
  argv.resize(count);
}

int32_t FieldToInt(std::string_view field, int32_t default_value) {
  // Only bytes before the first NUL count: "1\0garbage" reads 1, while a leading NUL leaves
  // nothing and gives the default.
  field = field.substr(0, field.find('\0'));
  // Only spaces are skipped, not tabs. An all-space field becomes empty because find_first_not_of
  // gives npos, which is clipped to the size.
  field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));

  bool is_hex = false;
  std::string_view digits = HexDigits(field, &is_hex);
  if (is_hex) {
    if (digits.empty()) return default_value;
    uint64_t value = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return default_value;
      value = value * 16 + static_cast<uint64_t>(d);
      // Checked after each digit, so value stays well within uint64, and leading zeros, as in
      // "0x000000001", still fit.
      if (value > 0xFFFFFFFFu) return default_value;
    }
    // Reinterpreted as two's complement: $FFFFFFFF gives -1 and $80000000 gives INT32_MIN.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }

  // Signs apply only to decimals: "-$1" keeps its '$' after the sign is removed and fails the
  // digit test.
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return default_value;
  // One more on the negative side, so -2147483648 fits while 2147483648 does not.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return default_value;
    value = value * 10 + (c - '0');
    if (value > limit) return default_value;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

namespace {

std::optional<std::string> Dispatch(platform::System& system, std::string_view request,
                                    const std::string& password, TArgv& argv,
                                    TCommandHandlers& commands, TReplyDeferral* later) {
  SetArgvFromRequest(request, argv);
  try {
    // The password is checked before the command number is read, so a bad password hides an
    // unknown command. argv has already been replaced either way.
    if (!SameBytes(argv[0], password)) return std::string(kWrongPasswordReply);
    // A request with only the password has no field 1; it parses as 0 and is answered as unknown.
    const int32_t number = FieldToInt(Field(argv, 1), 0);
    if (number < 1 || number > static_cast<int32_t>(kCommands.size())) {
      return std::string(kUnknownRequestReply);
    }
    return kCommands[static_cast<size_t>(number - 1)](argv, commands, later);
  } catch (const std::exception& error) {
    std::string reply(kMalformedRequestReply);
    reply.append(request);
    TryLogEvent(system, ClipClientText(error.what()), kLogError);
    return reply;
  }
}

}  // namespace

std::string ProcessRequest(platform::System& system, std::string_view request,
                           const std::string& password, TArgv& argv, TCommandHandlers& commands) {
  // Never nullopt: with a null deferral no command defers, so the dereference always has a value.
  return *Dispatch(system, request, password, argv, commands, nullptr);
}

std::optional<std::string> ProcessRequest(platform::System& system, std::string_view request,
                                          const std::string& password, TArgv& argv,
                                          TCommandHandlers& commands, TReplyDeferral& later) {
  return Dispatch(system, request, password, argv, commands, &later);
}

}  // namespace pollwick
