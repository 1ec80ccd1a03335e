/*
 * Networking helpers for tests. LoopThread runs an asio io_context on its own thread, holds it
 * open with a work guard until destruction, and collects exceptions that escape handlers instead
 * of ending the thread. WaitFor polls a condition until a deadline. LoopbackClient is a TCP client
 * on the loopback address whose socket stays non-blocking, switching to blocking only while Send
 * writes. Its reads poll until they reach a size, an error or a deadline.
 */
#include "testing/loop_thread.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

namespace pollwick::testing {

LoopThread::LoopThread() : work_(asio::make_work_guard(loop_)) {
  thread_ = std::thread([this] {
    // When a handler throws, run exits by rethrowing; the message is stored and run is entered
    // again, so one failing handler does not stop the loop. The thread ends only when run returns
    // normally.
    for (;;) {
      try {
        loop_.run();
        return;
      } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        escaped_.push_back(error.what());
      }
    }
  });
}

LoopThread::~LoopThread() {
  // Let the loop finish what is pending (closed sockets end their waits) before the context
  // goes; only stop it outright if that does not happen soon.
  work_.reset();
  if (!WaitFor([this] { return loop_.stopped(); }, std::chrono::seconds(5))) loop_.stop();
  thread_.join();
}

std::vector<std::string> LoopThread::EscapedErrors() {
  std::lock_guard lock(mutex_);
  return escaped_;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is tested before the deadline, so one that already holds returns true even
    // with a zero timeout. Polling repeats every 2 ms.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

LoopbackClient::LoopbackClient(uint16_t port, const char* source) : socket_(io_) {
  if (source != nullptr) {
    // Binding to a chosen source address needs an open socket first; port 0 lets the system pick
    // the local port.
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(source), 0});
  }
  socket_.connect({asio::ip::address_v4::loopback(), port});
  // no_delay sends small requests at once; non-blocking mode lets Receive and ClosedByPeer poll
  // against their deadlines.
  socket_.set_option(asio::ip::tcp::no_delay(true));
  socket_.non_blocking(true);
}

void LoopbackClient::Send(std::string_view bytes) {
  // Blocking mode lets asio::write finish the whole buffer; non-blocking mode is restored
  // afterwards for the polling reads.
  socket_.non_blocking(false);
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
  socket_.non_blocking(true);
}

std::string LoopbackClient::Receive(size_t size, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (received.size() < size && std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    const size_t n = socket_.read_some(
        asio::buffer(buffer, std::min(sizeof buffer, size - received.size())), error);
    if (error == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // End of stream or any other error ends the read early. The caller gets whatever arrived,
    // which may be shorter than size.
    if (error) break;
    received.append(buffer, n);
  }
  return received;
}

std::string LoopbackClient::Ask(std::string_view request, size_t reply_size) {
  Send(request);
  return Receive(reply_size);
}

bool LoopbackClient::ClosedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char byte;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    socket_.read_some(asio::buffer(&byte, 1), error);
    // Only end of stream or a reset counts as closed. A byte of data or any other error returns
    // false at once, and that byte is consumed.
    if (error == asio::error::eof || error == asio::error::connection_reset) return true;
    if (error != asio::error::would_block) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace pollwick::testing
