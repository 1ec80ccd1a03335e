#include "service/listener.h"

#include <array>

#include <asio/post.hpp>
#include <asio/write.hpp>

#include "support/errors.h"

namespace pollwick {
namespace {

using asio::ip::tcp;

constexpr int kBacklog = 5;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// `prefix`: the system's first words of a socket error.
[[noreturn]] void RaiseSocketError(const char* prefix, const std::error_code& error,
                                   const char* api) {
  throw ESocketError(std::string(prefix) + ": " + error.message() + " (" +
                     std::to_string(error.value()) + "), on API '" + api + "'");
}

}  // namespace

class TQueryListener::Connection final : public std::enable_shared_from_this<Connection>,
                                         private TReplyDeferral {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const RequestHandler> handler,
             std::shared_ptr<Connections> connections, const char* error_prefix)
      : socket_(std::move(socket)),
        handler_(std::move(handler)),
        connections_(std::move(connections)),
        error_prefix_(error_prefix) {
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
  // A receive into a small buffer: it completes as soon as bytes are waiting, in one system
  // call where waiting for readability and then asking how much is waiting would take three.
  void WaitForRequest() {
    socket_.async_receive(asio::buffer(first_), [self = shared_from_this()](
                                                    const std::error_code& error, size_t received) {
      self->OnReceived(error, received);
    });
  }

  void OnReceived(const std::error_code& error, size_t received) {
    // A closed connection (also one closed after its receive had completed) is done.
    if (error == asio::error::operation_aborted || !socket_.is_open()) return;
    if (error == asio::error::eof) {
      Close();
      return;
    }
    if (error) {
      Close();
      RaiseSocketError(error_prefix_, error, "recv");
    }
    std::string request(first_.data(), received);
    if (received == first_.size()) ReceiveRest(request);
    ++ticket_;  // a deferral taken for an earlier request can no longer answer
    std::optional<std::string> reply;
    try {
      reply = (*handler_)(request, *this);
    } catch (...) {
      ++ticket_;
      WaitForRequest();  // no reply for this one; the next request is served as usual
      throw;
    }
    if (reply) {
      ++ticket_;
      Send(std::move(*reply));
    }
  }

  // The callback holds the connection: it stays open until its reply is sent or dropped.
  // The reply is sent from a handler of its own, never from inside the work that completes.
  TReplyCallback Defer() override {
    return [self = shared_from_this(), ticket = ticket_](std::string reply) {
      asio::post(self->socket_.get_executor(), [self, ticket, reply = std::move(reply)]() mutable {
        if (ticket != self->ticket_ || !self->socket_.is_open()) return;
        ++self->ticket_;
        self->Send(std::move(reply));
      });
    };
  }

  // Every byte still waiting after a full first buffer belongs to the same request.
  void ReceiveRest(std::string& request) {
    std::error_code error;
    const size_t waiting = socket_.available(error);
    if (error || waiting == 0) return;  // a closed or failed connection shows at the next receive
    const size_t start = request.size();
    request.resize(start + waiting);
    const size_t received =
        socket_.receive(asio::buffer(request.data() + start, waiting), 0, error);
    request.resize(start + (error ? 0 : received));
  }

  void Send(std::string reply) {
    std::error_code error;
    size_t sent = socket_.send(asio::buffer(reply), 0, error);
    if (error == asio::error::would_block) {
      sent = 0;
    } else if (error) {
      Close();
      RaiseSocketError(error_prefix_, error, "send");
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
                          RaiseSocketError(self->error_prefix_, error, "send");
                        }
                        self->WaitForRequest();
                      });
  }

  tcp::socket socket_;
  std::shared_ptr<const RequestHandler> handler_;
  std::shared_ptr<Connections> connections_;
  const char* error_prefix_;
  std::string pending_;           // the unsent rest of the last reply
  uint64_t ticket_ = 0;           // the request whose reply may still come later
  std::array<char, 1024> first_;  // the first bytes of a request
};

TQueryListener::TQueryListener(asio::io_context& loop, platform::System& system,
                               RequestHandler handler)
    : loop_(loop),
      reuse_address_(system.ReuseListenerAddress()),
      error_prefix_(system.SocketErrorPrefix()),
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
  if (error) RaiseSocketError(error_prefix_, error, "socket");
  if (reuse_address_) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port_), error);
  if (error) RaiseSocketError(error_prefix_, error, "bind");
  acceptor.listen(kBacklog, error);
  if (error) RaiseSocketError(error_prefix_, error, "listen");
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
      std::make_shared<Connection>(std::move(socket), handler_, connections_, error_prefix_)
          ->Start();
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
