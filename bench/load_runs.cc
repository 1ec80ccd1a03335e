/*
 * Measures CPU time from per-thread scheduler statistics and runs the sequential load. CpuMeter
 * samples this process at Start and Stop, and also the server when a pid is given, then writes the
 * differences into a RunResult. SequentialRun connects with a receive timeout and does the warm-up
 * round trips. It then times send-to-full-reply round trips until the window ends, and opens a new
 * connection after a timeout or a close.
 */
#include "load_runs.h"

#include <dirent.h>

#include <fstream>

#include "loopback.h"

namespace pollwick::bench {
namespace {

using std::chrono::milliseconds;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void CpuMeter::Start() {
  client_start_ = CpuSeconds(0);
  if (server_ > 0) server_start_ = CpuSeconds(server_);
}

void CpuMeter::Stop(RunResult& result) const {
  result.client_cpu_s = CpuSeconds(0) - client_start_;
  // The server's time is written only when both samples were readable; otherwise server_cpu_s
  // keeps -1.
  if (server_ > 0 && server_start_ >= 0) {
    const double end = CpuSeconds(server_);
    if (end >= 0) result.server_cpu_s = end - server_start_;
  }
}

double CpuSeconds(pid_t pid) {
  const std::string tasks = (pid > 0 ? "/proc/" + std::to_string(pid) : "/proc/self") + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return -1;
  double total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips . and .. entries. The first schedstat field is a thread's run time in nanoseconds, and
    // a thread that exits before its file is read adds nothing.
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double run_ns = 0;
    if (stat >> run_ns) total += run_ns / 1e9;
  }
  ::closedir(dir);
  return total;
}

RunResult SequentialRun(const RunOptions& options) {
  RunResult result;
  ScopedFd fd;
  auto reconnect = [&] {
    fd = ConnectWithRetry(options.port, milliseconds(5000));
    return fd.valid() && SetReceiveTimeout(fd.get(), options.reply_timeout);
  };
  auto round_trip = [&] {
    if (!SendAll(fd.get(), options.request)) return ReadResult::kClosed;
    return ReadReply(fd.get(), options.reply_length);
  };
  if (!reconnect()) return Failed("cannot connect");
  for (int i = 0; i < options.warmup; ++i) {
    // The warm-up demands exactly the expected length, so a longer reply fails the run here.
    if (round_trip() != ReadResult::kComplete) return Failed("warm-up reply not as expected");
  }

  CpuMeter cpu(options.server_pid);
  result.latencies_us.reserve(1 << 20);
  cpu.Start();
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options.duration;
  Clock::time_point now = start;
  while (now < deadline) {
    // Each send timestamp is the end of the previous round trip, so time spent between iterations
    // counts in the latency.
    const Clock::time_point sent = now;
    const ReadResult read = round_trip();
    now = Clock::now();
    if (read == ReadResult::kComplete || read == ReadResult::kLonger) {
      result.latencies_us.push_back(Micros(now - sent));
      if (read == ReadResult::kLonger) ++result.longer;
      continue;
    }
    // A late reply would be taken for the next one: start over on a new connection.
    ++(read == ReadResult::kTimeout ? result.timeouts : result.closed);
    if (!reconnect()) return Failed("cannot reconnect");
    // Resetting now keeps the reconnect out of the next latency, though the reconnect still counts
    // in seconds.
    now = Clock::now();
  }
  cpu.Stop(result);
  // The loop ends only after passing the deadline, so seconds is the time actually measured,
  // slightly longer than duration.
  result.seconds = Seconds(now - start);
  return result;
}

}  // namespace pollwick::bench
