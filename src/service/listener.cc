#include "service/listener.h"

#include <algorithm>
#include <array>
#include <optional>

#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "service/event_limiter.h"
#include "support/event_log.h"

namespace pollwick {
namespace {

using asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// How soon a full pool is asked again for room.
constexpr auto kRoomRetryDelay = std::chrono::milliseconds(20);
constexpr auto kHousekeepingPeriod = std::chrono::seconds(1);
// Connections taken from the accept queue in one turn, so that the requests of those just
// taken are read before many more come in.
constexpr int kAcceptsPerTurn = 32;

// `prefix`: the system's first words of a socket error.
std::string SocketErrorText(const char* prefix, const std::error_code& error, const char* api) {
  return std::string(prefix) + ": " + error.message() + " (" +
         std::to_string(error.value()) + "), on API '" + api + "'";
}

bool OutOfDescriptors(const std::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space;
}

}  // namespace

// What the listener shares with its connections, which may outlive it.
struct TQueryListener::Shared {
  Shared(platform::System& the_system, RequestHandler request_handler)
      : system(the_system), handler(std::move(request_handler)) {}

  void ReportSocketError(const std::error_code& error, const char* api) {
    if (socket_errors.Allow(SteadyClock::now())) {
      LogApplicationError(system, SocketErrorText(system.SocketErrorPrefix(), error, api));
    }
  }
  void ReportRefused(const asio::ip::address& peer) {
    const auto now = SteadyClock::now();
    const std::string text = peer.to_string();
    if (refused_peers.Allow(text, now) && refusals.Allow(now)) {
      TryLogEvent(system, "Pollwick refused a connection from " + text + ": not in allowed_hosts",
                  kLogWarning);
    }
  }
  void ReportFull() {
    if (full.Allow(SteadyClock::now())) {
      TryLogEvent(system, "Pollwick has reached its limit of " + std::to_string(pool->MaxConnections()) +
                      " connections: the connection idle longest is closed for each new one",
                  kLogWarning);
    }
  }
  void WriteSummaries() {
    const auto now = SteadyClock::now();
    if (auto summary = socket_errors.TakeSummary(now)) LogApplicationError(system, *summary);
    if (auto summary = refusals.TakeSummary(now)) TryLogEvent(system, *summary, kLogWarning);
    if (auto summary = full.TakeSummary(now)) TryLogEvent(system, *summary, kLogWarning);
  }

  platform::System& system;  // lives as long as the program
  const RequestHandler handler;
  std::optional<TConnectionPool> pool;  // made at the first activation
  TEventLimiter socket_errors{"Socket errors"};
  TEventLimiter refusals{"Refused connections"};
  TPerKeyLimiter refused_peers;
  TEventLimiter full{"Connections over the limit", 1};
};

struct TQueryListener::Endpoint {
  Endpoint(asio::io_context& loop, asio::ip::address listen_address)
      : acceptor(loop), address(std::move(listen_address)), retry(loop) {}
  tcp::acceptor acceptor;
  asio::ip::address address;
  asio::steady_timer retry;
  std::optional<tcp::socket> held;  // accepted, waiting for room in the pool
  bool failure_reported = false;
};

class TQueryListener::Connection final : public std::enable_shared_from_this<Connection>,
                                         public TConnectionPool::Member,
                                         private TReplyDeferral {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : socket_(std::move(socket)), shared_(std::move(shared)) {}
  ~Connection() { shared_->pool->Remove(this); }

  void Start() {
    socket_.non_blocking(true);
    WaitForRequest();
  }

  // Called by the pool, which has already let go of the connection.
  void Close() override {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  // The connection ends from its own side: out of the pool, then closed.
  void Finish() {
    shared_->pool->Remove(this);
    Close();
  }
  void Fail(const std::error_code& error, const char* api) {
    Finish();
    shared_->ReportSocketError(error, api);
  }
  void Touch() { shared_->pool->Touch(this, SteadyClock::now()); }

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
    if (error == asio::error::eof) return Finish();
    if (error) return Fail(error, "recv");
    Touch();
    std::string request(first_.data(), received);
    if (received == first_.size()) ReceiveRest(request);
    ++ticket_;  // a deferral taken for an earlier request can no longer answer
    std::optional<std::string> reply;
    try {
      reply = shared_->handler(request, *this);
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
      return Fail(error, "send");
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
                        if (error) return self->Fail(error, "send");
                        self->Touch();
                        self->WaitForRequest();
                      });
  }

  tcp::socket socket_;
  std::shared_ptr<Shared> shared_;
  std::string pending_;           // the unsent rest of the last reply
  uint64_t ticket_ = 0;           // the request whose reply may still come later
  std::array<char, 1024> first_;  // the first bytes of a request
};

TQueryListener::TQueryListener(asio::io_context& loop, platform::System& system,
                               RequestHandler handler)
    : loop_(loop),
      system_(system),
      shared_(std::make_shared<Shared>(system, std::move(handler))),
      housekeeping_(loop) {}

TQueryListener::~TQueryListener() {
  std::error_code ignored;
  for (auto& endpoint : endpoints_) {
    endpoint->acceptor.close(ignored);
    endpoint->retry.cancel();
  }
  housekeeping_.cancel();
  if (shared_->pool) shared_->pool->CloseAll();
}

int TQueryListener::MaxConnections() const {
  return std::max(1, std::min(settings_.max_connections, system_.MaxConnectionsForDescriptors()));
}

bool TQueryListener::Activate() {
  if (endpoints_.empty()) {
    Shared* shared = shared_.get();
    if (!shared->pool) {
      shared->pool.emplace(MaxConnections(), settings_.idle_timeout,
                           [shared] { shared->ReportFull(); });
    }
    for (const asio::ip::address& address : settings_.addresses) {
      endpoints_.push_back(std::make_unique<Endpoint>(loop_, address));
    }
  }
  bool all = true;
  for (auto& endpoint : endpoints_) {
    if (!endpoint->acceptor.is_open() && !Bind(*endpoint)) all = false;
  }
  return all;
}

bool TQueryListener::Active() const {
  if (endpoints_.empty()) return false;
  for (const auto& endpoint : endpoints_) {
    if (!endpoint->acceptor.is_open()) return false;
  }
  return true;
}

bool TQueryListener::Bind(Endpoint& endpoint) {
  tcp::acceptor acceptor(loop_);
  const tcp::endpoint local(endpoint.address, port_);
  std::error_code error;
  const char* api = "socket";
  acceptor.open(local.protocol(), error);
  if (!error && endpoint.address.is_v6()) {
    // IPv4 too where the system allows, unless IPv4 addresses are listened on by themselves.
    const bool v4_listed = std::any_of(settings_.addresses.begin(), settings_.addresses.end(),
                                       [](const asio::ip::address& a) { return a.is_v4(); });
    acceptor.set_option(asio::ip::v6_only(v4_listed), error);
    error.clear();
  }
  if (!error && system_.ReuseListenerAddress()) {
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  }
  if (!error) {
    api = "bind";
    acceptor.bind(local, error);
  }
  if (!error) {
    api = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, error);
  }
  if (!error) acceptor.non_blocking(true, error);
  if (error) {
    if (!endpoint.failure_reported) {
      endpoint.failure_reported = true;
      TryLogEvent(system_,
                  "Pollwick cannot listen on " + endpoint.address.to_string() + " port " +
                      std::to_string(port_) + ": " +
                      SocketErrorText(system_.SocketErrorPrefix(), error, api) +
                      "; retrying at every sampling tick",
                  kLogError);
    }
    return false;
  }
  endpoint.acceptor = std::move(acceptor);
  Accept(endpoint);
  Housekeep();
  return true;
}

// Waits until the listening socket has connections to take.
void TQueryListener::Accept(Endpoint& endpoint) {
  endpoint.acceptor.async_wait(
      tcp::acceptor::wait_read,
      [this, &endpoint, alive = std::weak_ptr<const bool>(alive_)](const std::error_code& error) {
        if (error == asio::error::operation_aborted || alive.expired()) return;
        if (error) return RetryLater(endpoint, kAcceptRetryDelay);
        TakeAccepted(endpoint);
      });
}

// Takes every connection waiting in the accept queue, a batch per turn of the loop, while
// there is room for them. When there is none, the connection taken is held (and the rest
// wait in the queue) until there is.
void TQueryListener::TakeAccepted(Endpoint& endpoint) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    std::optional<tcp::socket> socket = std::exchange(endpoint.held, std::nullopt);
    if (!socket) {
      std::error_code error;
      socket.emplace(endpoint.acceptor.accept(error));
      if (error == asio::error::would_block || error == asio::error::try_again) {
        return Accept(endpoint);
      }
      if (error == asio::error::connection_aborted) continue;
      if (error) {
        if (OutOfDescriptors(error) && shared_->pool->CloseIdlest()) continue;
        // Out of descriptors with no connection to close, or another failure: try again a
        // little later rather than spin; the pending connections wait in the queue.
        return RetryLater(endpoint, kAcceptRetryDelay);
      }
      if (Refuse(*socket)) continue;
    }
    if (!shared_->pool->MakeRoom(SteadyClock::now())) {
      endpoint.held = std::move(socket);
      return RetryLater(endpoint, kRoomRetryDelay);
    }
    Admit(std::move(*socket));
  }
  asio::post(loop_, [this, &endpoint, alive = std::weak_ptr<const bool>(alive_)] {
    if (!alive.expired() && endpoint.acceptor.is_open()) TakeAccepted(endpoint);
  });
}

void TQueryListener::RetryLater(Endpoint& endpoint, std::chrono::milliseconds delay) {
  endpoint.retry.expires_after(delay);
  endpoint.retry.async_wait(
      [this, &endpoint, alive = std::weak_ptr<const bool>(alive_)](const std::error_code& error) {
        if (!error && !alive.expired()) TakeAccepted(endpoint);
      });
}

// Closes a connection from a peer outside the allowed hosts (or one already gone).
bool TQueryListener::Refuse(tcp::socket& socket) {
  std::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (!error && settings_.allowed_hosts.Allows(peer.address())) return false;
  socket.close(error);
  if (!error) shared_->ReportRefused(Unmapped(peer.address()));
  return true;
}

void TQueryListener::Admit(tcp::socket socket) {
  std::error_code error;
  if (const int size = system_.ConnectionSendBufferSize(); size > 0) {
    socket.set_option(asio::socket_base::send_buffer_size(size), error);
  }
  auto connection = std::make_shared<Connection>(std::move(socket), shared_);
  shared_->pool->Admit(connection.get(), SteadyClock::now());
  connection->Start();
}

// Once a second while listening: closes idle connections, writes pending summaries.
void TQueryListener::Housekeep() {
  if (housekeeping_.expiry() > SteadyClock::now()) return;  // already armed
  housekeeping_.expires_after(kHousekeepingPeriod);
  housekeeping_.async_wait(
      [this, alive = std::weak_ptr<const bool>(alive_)](const std::error_code& error) {
        if (error || alive.expired()) return;
        shared_->pool->CloseIdle(SteadyClock::now());
        shared_->WriteSummaries();
        Housekeep();
      });
}

uint16_t TQueryListener::BoundPort() const {
  for (const auto& endpoint : endpoints_) {
    std::error_code error;
    const tcp::endpoint local = endpoint->acceptor.local_endpoint(error);
    if (!error) return local.port();
  }
  return 0;
}

}  // namespace pollwick
