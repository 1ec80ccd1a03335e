#include "service/listener.h"

#include <asio/write.hpp>

#include "platform/listener_options.h"
#include "support/errors.h"

namespace pollwick {
namespace {

using asio::ip::tcp;

constexpr int kBacklog = 5;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

[[noreturn]] void RaiseSocketError(const std::error_code& error, const char* api) {
  throw ESocketError(std::string(platform::SocketErrorPrefix()) + ": " + error.message() + " (" +
                     std::to_string(error.value()) + "), on API '" + api + "'");
}

}  // namespace

class TQueryListener::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const RequestHandler> handler,
             std::shared_ptr<Connections> connections)
      : socket_(std::move(socket)),
        handler_(std::move(handler)),
        connections_(std::move(connections)) {
    connections_->insert(this);
  }
  ~Connection() { connections_->erase(this); }

  void Start() {
    socket_.non_blocking(true);
    WaitForRequest();
  }

  void Close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void WaitForRequest() {
    socket_.async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this()](const std::error_code& error) { self->OnReadable(error); });
  }

  void OnReadable(const std::error_code& error) {
    // A closed connection (also one closed after its wait had completed) is done.
    if (error == asio::error::operation_aborted || !socket_.is_open()) return;
    if (error) {
      Close();
      throw ESocketError("Asynchronous socket error " + std::to_string(error.value()));
    }
    std::string request;
    if (!Receive(request)) return;
    std::string reply;
    try {
      reply = (*handler_)(request);
    } catch (...) {
      WaitForRequest();  // no reply for this one; the next request is served as usual
      throw;
    }
    Send(std::move(reply));
  }

  // One receive of every byte waiting now. False when the client has closed the connection.
  bool Receive(std::string& request) {
    std::error_code error;
    size_t waiting = socket_.available(error);
    if (!error && waiting == 0) {
      // Readable with nothing waiting: the client closed, an error, or data just arrived.
      char byte;
      socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, error);
      if (error == asio::error::would_block) return true;  // an empty request
      if (!error) waiting = socket_.available(error);
    }
    if (error == asio::error::eof) {
      Close();
      return false;
    }
    if (error) {
      Close();
      RaiseSocketError(error, "recv");
    }
    request.resize(waiting);
    const size_t received = socket_.receive(asio::buffer(request), 0, error);
    if (error == asio::error::would_block) {
      request.clear();
    } else if (error == asio::error::eof) {
      Close();
      return false;
    } else if (error) {
      Close();
      RaiseSocketError(error, "recv");
    } else {
      request.resize(received);
    }
    return true;
  }

  void Send(std::string reply) {
    std::error_code error;
    size_t sent = socket_.send(asio::buffer(reply), 0, error);
    if (error == asio::error::would_block) {
      sent = 0;
    } else if (error) {
      Close();
      RaiseSocketError(error, "send");
    }
    if (sent == reply.size()) {
      WaitForRequest();
      return;
    }
    pending_ = std::move(reply);
    pending_.erase(0, sent);
    asio::async_write(socket_, asio::buffer(pending_),
                      [self = shared_from_this()](const std::error_code& error, size_t) {
                        self->pending_ = std::string();
                        if (error == asio::error::operation_aborted || !self->socket_.is_open()) {
                          return;
                        }
                        if (error) {
                          self->Close();
                          RaiseSocketError(error, "send");
                        }
                        self->WaitForRequest();
                      });
  }

  tcp::socket socket_;
  std::shared_ptr<const RequestHandler> handler_;
  std::shared_ptr<Connections> connections_;
  std::string pending_;  // the unsent rest of the last reply
};

TQueryListener::TQueryListener(asio::io_context& loop, RequestHandler handler)
    : loop_(loop),
      handler_(std::make_shared<const RequestHandler>(std::move(handler))),
      acceptor_(loop),
      accept_retry_(loop),
      connections_(std::make_shared<Connections>()) {}

TQueryListener::~TQueryListener() {
  std::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
  for (Connection* connection : *connections_) connection->Close();
}

void TQueryListener::SetPort(int32_t configured_port) {
  port_ = static_cast<uint16_t>(static_cast<uint32_t>(configured_port) & 0xFFFF);
}

void TQueryListener::Activate() {
  tcp::acceptor acceptor(loop_);
  std::error_code error;
  acceptor.open(tcp::v4(), error);
  if (error) RaiseSocketError(error, "socket");
  if (platform::ReuseListenerAddress()) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port_), error);
  if (error) RaiseSocketError(error, "bind");
  acceptor.listen(kBacklog, error);
  if (error) RaiseSocketError(error, "listen");
  acceptor_ = std::move(acceptor);
  Accept();
}

uint16_t TQueryListener::BoundPort() const {
  std::error_code error;
  const tcp::endpoint endpoint = acceptor_.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

void TQueryListener::Accept() {
  acceptor_.async_accept([this, alive = std::weak_ptr<const bool>(alive_)](
                             const std::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || alive.expired()) return;
    if (!error) {
      std::make_shared<Connection>(std::move(socket), handler_, connections_)->Start();
      Accept();
      return;
    }
    if (error == asio::error::connection_aborted) {
      Accept();
      return;
    }
    // Out of descriptors or memory: try again a little later rather than spin; the pending
    // connections wait in the backlog meanwhile.
    accept_retry_.expires_after(kAcceptRetryDelay);
    accept_retry_.async_wait([this, alive](const std::error_code& wait_error) {
      if (!wait_error && !alive.expired()) Accept();
    });
  });
}

}  // namespace pollwick
