// The two loads of the load client: sequential round trips on one connection (latency), and
// many connections each doing sequential round trips at once (throughput).
#ifndef POLLWICK_BENCH_LOAD_RUNS_H_
#define POLLWICK_BENCH_LOAD_RUNS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pollwick::bench {

struct RunOptions {
  uint16_t port = 0;
  std::string request;
  size_t reply_length = 0;  // a reply is complete when this many bytes have arrived
  int connections = 1;
  std::chrono::milliseconds duration{2000};  // the measuring window
  int warmup = 200;                          // round trips before measuring (one connection)
  int connect_window = 4;                    // connections opened but not yet answered
  std::chrono::milliseconds reply_timeout{1000};
  pid_t server_pid = 0;  // when set, the server's CPU time over the window is reported
};

struct RunResult {
  std::string error;                 // empty when the run completed
  std::vector<double> latencies_us;  // one per round trip completed in the window
  double seconds = 0;                // length of the window
  int64_t longer = 0;                // replies longer than expected (counted in latencies too)
  int64_t timeouts = 0;              // replies not complete within the reply timeout
  int64_t closed = 0;                // connections closed or reset by the server
  int64_t connect_retries = 0;       // connection attempts refused, reset or unanswered
  double ramp_ms = 0;                // until every connection had its first reply
  double client_cpu_s = 0;           // this process's CPU time over the window
  double server_cpu_s = -1;          // the server's, when its pid was given
};

inline RunResult Failed(std::string error) {
  RunResult result;
  result.error = std::move(error);
  return result;
}

RunResult SequentialRun(const RunOptions& options);
RunResult ConcurrentRun(const RunOptions& options);

// CPU time of this process and of the server, sampled at both ends of a window.
class CpuMeter {
 public:
  explicit CpuMeter(pid_t server) : server_(server) {}
  void Start();
  void Stop(RunResult& result) const;

 private:
  pid_t server_;
  double client_start_ = 0;
  double server_start_ = -1;
};

// CPU time all threads of a process have run, from /proc/PID/task/*/schedstat (nanosecond
// resolution); pid 0 is this process. -1 when it cannot be read.
double CpuSeconds(pid_t pid);

}  // namespace pollwick::bench

#endif  // POLLWICK_BENCH_LOAD_RUNS_H_
