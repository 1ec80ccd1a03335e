// An event loop running on a thread of its own, and a blocking loopback client with bounded
// waits, for tests that talk to the agent over TCP.
#ifndef POLLWICK_TESTING_LOOP_THREAD_H_
#define POLLWICK_TESTING_LOOP_THREAD_H_

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

namespace pollwick::testing {

class LoopThread {
 public:
  LoopThread();
  ~LoopThread();

  asio::io_context& Loop() { return loop_; }

  // Runs `fn` on the loop thread and waits for its result (or exception).
  template <typename Fn>
  auto Run(Fn fn) -> decltype(fn()) {
    // The handler owns the task: the waiting thread may return (and drop its end) while the
    // loop thread is still leaving the task.
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    asio::post(loop_, [task] { (*task)(); });
    return result.get();
  }

  // Messages of the exceptions that escaped a handler (the last-chance handler's view).
  std::vector<std::string> EscapedErrors();

 private:
  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::mutex mutex_;
  std::vector<std::string> escaped_;
  std::thread thread_;
};

// Waits up to `timeout` for `condition`, polling.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:`port`, from `source` (another loopback address) when given.
  explicit LoopbackClient(uint16_t port, const char* source = nullptr);
  void Send(std::string_view bytes);
  // Reads until `size` bytes arrived or `timeout` passed; returns what arrived.
  std::string Receive(size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Send, then read a reply of the expected length.
  std::string Ask(std::string_view request, size_t reply_size);
  // True when the server closed the connection within `timeout`.
  bool ClosedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  asio::ip::tcp::socket& Socket() { return socket_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

}  // namespace pollwick::testing

#endif  // POLLWICK_TESTING_LOOP_THREAD_H_
