// pollwick_load: a load client for the agent's query port (or any server that answers a
// request with a reply of known length) on 127.0.0.1.
//
// A reply has no terminator, so a round trip ends when the expected number of bytes has
// arrived: the latency measured is the server's, not a quiet-time guess. The expected
// length is given with --reply-length, or learnt once before measuring by reading the
// first reply until no byte has come for 100 ms.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "load_runs.h"
#include "loopback.h"

namespace pollwick::bench {
namespace {

// Printed after each parse error and when the port or request is missing. --probe and --free-port
// are the only options that take no value.
constexpr char kUsage[] =
    "usage: pollwick_load --port PORT --request TEXT [options]\n"
    "       pollwick_load --free-port\n"
    "\n"
    "Sends TEXT and waits for its reply, over and over, and prints one line of figures\n"
    "(key=value). Latencies are per round trip, from the send to the last reply byte.\n"
    "\n"
    "  --reply-length N    reply size in bytes (default: learnt from a first reply)\n"
    "  --connections N     1: sequential round trips on one connection (default);\n"
    "                      more: N connections at once, each doing sequential round trips\n"
    "  --seconds S         measuring window (default 2)\n"
    "  --warmup N          round trips before measuring, one connection (default 200)\n"
    "  --connect-window N  connections opened but not yet answered at a time (default 4)\n"
    "  --reply-timeout MS  longest wait for a reply before reconnecting (default 1000)\n"
    "  --server-pid PID    also report the server's CPU time per request\n"
    "  --probe             print the first reply and its length, and exit\n"
    "  --free-port         print a TCP port that is free now, and exit\n";

// run carries everything the two runs use; the other fields only steer Main. reply_length_given
// decides whether a first reply is read to learn the length.
struct Options {
  RunOptions run;
  bool probe = false;
  bool free_port = false;
  bool reply_length_given = false;
};

// Accepts only a whole, non-negative base-10 number with nothing after it. "12x", "" and "-3" all
// give nullopt, and so does a value out of long's range, which strtol flags through errno.
std::optional<long> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) return std::nullopt;
  return value;
}

// Fills `options` from the command line; false (after a message) when it is not usable.
bool ParseOptions(int argc, char** argv, Options& options) {
  // Valueless flags are matched first. Any other name consumes the next argument, so a missing
  // value is caught before the value is parsed.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--probe") {
      options.probe = true;
      continue;
    }
    if (name == "--free-port") {
      options.free_port = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value\n%s", name.c_str(), kUsage);
      return false;
    }
    const char* value = argv[++i];
    // --request is taken as text before the number check, so any request text passes.
    if (name == "--request") {
      options.run.request = value;
      continue;
    }
    // An unknown option whose value is not a number is reported as "not a number", because names
    // are matched only after the value parses.
    const std::optional<long> number = Number(value);
    if (!number) {
      std::fprintf(stderr, "%s: not a number: %s\n", name.c_str(), value);
      return false;
    }
    RunOptions& run = options.run;
    // Each branch also checks the range: --port 0 or 70000 falls through to the bad-value message.
    // Only --warmup accepts 0.
    if (name == "--port" && *number > 0 && *number <= 65535) {
      run.port = static_cast<uint16_t>(*number);
    } else if (name == "--reply-length" && *number > 0) {
      run.reply_length = static_cast<size_t>(*number);
      options.reply_length_given = true;
    } else if (name == "--connections" && *number > 0) {
      run.connections = static_cast<int>(*number);
    } else if (name == "--seconds" && *number > 0) {
      run.duration = std::chrono::seconds(*number);
    } else if (name == "--warmup") {
      run.warmup = static_cast<int>(*number);
    } else if (name == "--connect-window" && *number > 0) {
      run.connect_window = static_cast<int>(*number);
    } else if (name == "--reply-timeout" && *number > 0) {
      run.reply_timeout = std::chrono::milliseconds(*number);
    } else if (name == "--server-pid" && *number > 0) {
      run.server_pid = static_cast<pid_t>(*number);
    } else {
      std::fprintf(stderr, "unknown option or bad value: %s %s\n%s", name.c_str(), value, kUsage);
      return false;
    }
  }
  // Port and request are required unless --free-port is given, which needs neither.
  if (!options.free_port && (options.run.port == 0 || options.run.request.empty())) {
    std::fputs(kUsage, stderr);
    return false;
  }
  return true;
}

// The first reply to the request, read until the bytes stop; nullopt when none came.
std::optional<std::string> FirstReply(const RunOptions& run) {
  // Allows up to 5 s for the server to start listening and up to 5 s for the first byte. After
  // that, the reply ends at the first 100 ms gap.
  ScopedFd fd = ConnectWithRetry(run.port, std::chrono::milliseconds(5000));
  if (!fd.valid() || !SendAll(fd.get(), run.request)) return std::nullopt;
  std::string reply =
      ReadUntilQuiet(fd.get(), std::chrono::milliseconds(5000), std::chrono::milliseconds(100));
  if (reply.empty()) return std::nullopt;
  return reply;
}

// Printable ASCII as is, every other byte as \xHH.
std::string Escaped(const std::string& bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    // A backslash is escaped too, so every \x in the output stands for one byte: a newline prints
    // as \x0A and a backslash as \x5C.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text.push_back(static_cast<char>(c));
    } else {
      // Four characters plus the terminator.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

// Nearest-rank percentile of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  // With 10 values, 0.5 gives rank 5 and sorted[4], and 0.99 gives ceil(9.9)=10 and sorted[9]. A
  // fraction of 0 would give rank 0, which is clamped to 1.
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

void PrintResult(const Options& options, RunResult& result) {
  std::vector<double>& latencies = result.latencies_us;
  // Sorts the latencies in place, which is why the result is taken by non-const reference.
  std::sort(latencies.begin(), latencies.end());
  const double requests = static_cast<double>(latencies.size());
  // client_cpu and server_cpu are CPU seconds per second of window, so 1.00 means one core kept
  // busy for the whole window.
  std::printf(
      "connections=%d reply_length=%zu requests=%zu seconds=%.3f rate=%.0f p50_us=%.1f "
      "p90_us=%.1f p99_us=%.1f longer=%lld timeouts=%lld closed=%lld connect_retries=%lld "
      "ramp_ms=%.1f client_cpu=%.2f",
      options.run.connections, options.run.reply_length, latencies.size(), result.seconds,
      result.seconds > 0 ? requests / result.seconds : 0.0, Percentile(latencies, 0.5),
      Percentile(latencies, 0.9), Percentile(latencies, 0.99),
      static_cast<long long>(result.longer), static_cast<long long>(result.timeouts),
      static_cast<long long>(result.closed), static_cast<long long>(result.connect_retries),
      result.ramp_ms, result.seconds > 0 ? result.client_cpu_s / result.seconds : 0.0);
  // Server figures are printed only when its CPU time was read at both ends (server_cpu_s stays -1
  // otherwise) and at least one request completed, so the per-request division never divides by
  // zero.
  if (result.server_cpu_s >= 0 && requests > 0) {
    std::printf(" server_cpu=%.2f server_cpu_us_per_request=%.2f",
                result.server_cpu_s / result.seconds, result.server_cpu_s * 1e6 / requests);
  }
  std::printf("\n");
}

int Main(int argc, char** argv) {
  Options options;
  // Exit status is 2 for a usage error and 1 for a failure while running.
  if (!ParseOptions(argc, argv, options)) return 2;
  if (options.free_port) {
    const uint16_t port = FreePort();
    if (port == 0) return 1;
    std::printf("%u\n", port);
    return 0;
  }
  // A probe always reads a first reply. Otherwise a first reply is read only when no
  // --reply-length was given, and its size becomes the length every round trip waits for.
  if (options.probe || !options.reply_length_given) {
    const std::optional<std::string> reply = FirstReply(options.run);
    if (!reply) {
      std::fprintf(stderr, "no reply from port %u\n", options.run.port);
      return 1;
    }
    if (options.probe) {
      std::printf("length=%zu\nreply=%s\n", reply->size(), Escaped(*reply).c_str());
      return 0;
    }
    options.run.reply_length = reply->size();
  }
  // One connection runs sequential round trips; any other count runs the concurrent load.
  RunResult result =
      options.run.connections == 1 ? SequentialRun(options.run) : ConcurrentRun(options.run);
  if (!result.error.empty()) {
    std::fprintf(stderr, "run failed: %s\n", result.error.c_str());
    return 1;
  }
  PrintResult(options, result);
  return 0;
}

}  // namespace
}  // namespace pollwick::bench

int main(int argc, char** argv) { return pollwick::bench::Main(argc, argv); }
