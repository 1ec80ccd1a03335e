// Rate counters of command 8 over the real system: the query's two collections a second
// apart, against figures this test reads from /proc around them.
//
// The test reads its sources just before and just after each of the query's collections, so
// the query's interval lies between the inner pair of reads and the outer pair. Its counts
// are then at least the inner and at most the outer differences, and so is its time: the
// value is bounded by inner count / outer time and outer count / inner time, whatever else
// the machine does meanwhile. Half a unit of the last decimal is added for the rounding.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "counters/counter_query.h"
#include "platform/linux/proc_file.h"
#include "platform/linux/proc_parse.h"
#include "platform/system.h"
#include "testing/fake_event_log.h"

namespace pollwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ProcText(const char* path) {
  std::string text;
  EXPECT_TRUE(ReadProcFileOnce(path, &text)) << path;
  return text;
}

struct Reading {
  double count = 0;  // what the counter counts
  double busy = 0;   // for a share of time: the part counted of `count`
  Clock::time_point time;
};

struct Bracket {
  Reading before_first, after_first, before_second, after_second;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs a command-8 query on `path` with its second collection a second after the first,
// reading the sources with `read` around each collection; returns the reply.
std::string RunQuery(
    System& system, const std::string& path, const std::function<Reading()>& read, Bracket* bracket,
    const std::function<void()>& meanwhile = [] {}) {
  bracket->before_first = read();
  TCounterQuery query(system, '.', path);
  bracket->after_first = read();
  EXPECT_FALSE(query.Reply().has_value()) << *query.Reply();
  const Clock::time_point second = Clock::now() + std::chrono::seconds(1);
  meanwhile();
  std::this_thread::sleep_until(second);
  bracket->before_second = read();
  const std::string reply = query.CollectAgain();
  bracket->after_second = read();
  return reply;
}

double Value(const std::string& reply) {
  EXPECT_TRUE(std::regex_match(reply, std::regex("[0-9]+\\.[0-9]{5}"))) << reply;
  return std::stod(reply);
}

TEST(RateCounterTest, ProcessorTimeAgreesWithProcStat) {
  testing::FakeEventLog log;
  const std::unique_ptr<System> system = NewSystem(&log);
  const auto read = [] {
    const std::optional<CpuTimes> cpu = FindCpuTimes(ProcText("/proc/stat"), -1);
    EXPECT_TRUE(cpu.has_value());
    return Reading{static_cast<double>(cpu.value_or(CpuTimes{}).Total()),
                   static_cast<double>(cpu.value_or(CpuTimes{}).Busy()), Clock::now()};
  };
  Bracket b;
  const double value = Value(RunQuery(*system, "\\Processor(_Total)\\% Processor Time", read, &b));
  // Busy ticks of the inner interval over total ticks of the outer one, and the reverse.
  const double inner_total = b.before_second.count - b.after_first.count;
  const double outer_total = b.after_second.count - b.before_first.count;
  const double inner_busy = b.before_second.busy - b.after_first.busy;
  const double outer_busy = b.after_second.busy - b.before_first.busy;
  ASSERT_GT(inner_total, 0);
  const double low = 100 * inner_busy / outer_total;
  const double high = std::min(100.0, 100 * outer_busy / inner_total);
  EXPECT_GE(value, low - 0.000005);
  EXPECT_LE(value, high + 0.000005);
  EXPECT_TRUE(log.Events().empty());
}

// Sends `bytes` to ourselves over 127.0.0.1 and reads them back.
void LoopbackTraffic(size_t bytes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  std::thread reader([&server, bytes] {
    std::string in(bytes, '\0');
    asio::read(server, asio::buffer(in));
  });
  asio::write(client, asio::buffer(std::string(bytes, 'x')));
  reader.join();
}

TEST(RateCounterTest, LoopbackBytesTotalCountsTrafficSent) {
  testing::FakeEventLog log;
  const std::unique_ptr<System> system = NewSystem(&log);
  const auto read = [] {
    const std::optional<uint64_t> bytes = FindInterfaceBytes(ProcText("/proc/net/dev"), "lo");
    EXPECT_TRUE(bytes.has_value());
    return Reading{static_cast<double>(bytes.value_or(0)), 0, Clock::now()};
  };
  constexpr size_t kPayload = 8 << 20;
  Bracket b;
  const double value = Value(RunQuery(*system, "\\Network Interface(lo)\\Bytes Total/sec", read, &b,
                                      [] { LoopbackTraffic(kPayload); }));
  const double inner_time = Seconds(b.before_second.time - b.after_first.time);
  const double outer_time = Seconds(b.after_second.time - b.before_first.time);
  const double low = (b.before_second.count - b.after_first.count) / outer_time;
  const double high = (b.after_second.count - b.before_first.count) / inner_time;
  EXPECT_GE(value, low - 0.000005);
  EXPECT_LE(value, high + 0.000005);
  // Every payload byte went out and came in on lo within the interval.
  EXPECT_GE(value, 2.0 * kPayload / outer_time);
  EXPECT_TRUE(log.Events().empty());
}

}  // namespace
}  // namespace pollwick::platform
