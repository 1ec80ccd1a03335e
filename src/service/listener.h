// TQueryListener: the agent's TCP endpoint. Every byte waiting on a connection at a read
// notification is one request; its reply goes back on the same connection, which stays open
// until the client closes it, the connection is idle past the time-out, or it is the one
// idle longest when the bound on connections is reached.
//
// A reply the socket does not take at once is queued and sent when the socket can take it;
// while a connection has a reply queued, it is not read, so one connection holds at most one
// reply however much its client sends without reading. A request may also be answered later
// (TReplyDeferral); its connection is not read until that reply is sent, while the loop
// serves every other connection. A connection whose deferred reply is dropped (its callback
// destroyed uncalled) is closed.
//
// A peer outside the allowed hosts is closed before anything is read. Events caused from
// the network (socket errors, refused peers, the bound reached) are rate-limited.
#ifndef POLLWICK_SERVICE_LISTENER_H_
#define POLLWICK_SERVICE_LISTENER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/system.h"
#include "service/address_list.h"
#include "service/connection_pool.h"
#include "service/request.h"

namespace pollwick {

struct TListenerSettings {
  std::vector<asio::ip::address> addresses{asio::ip::address_v4::any()};
  TAllowedHosts allowed_hosts;
  int max_connections = kDefaultMaxConnections;
  std::chrono::seconds idle_timeout = kDefaultIdleTimeout;  // zero: none
};

class TQueryListener {
 public:
  // Answers one request: the reply, or nullopt when it comes later through `later`. It may
  // throw; the error then leaves the event handler (for the last-chance handler) and the
  // connection is served on as before.
  using RequestHandler =
      std::function<std::optional<std::string>(std::string_view request, TReplyDeferral& later)>;

  // The socket options, error texts and event log are `system`'s.
  TQueryListener(asio::io_context& loop, platform::System& system, RequestHandler handler);
  // Closes the listening sockets and every open connection; their pending operations end
  // with the loop's next turn.
  ~TQueryListener();

  void SetPort(uint16_t port) { port_ = port; }
  uint16_t Port() const { return port_; }
  // Takes effect at the next Activate that finds nothing listening.
  void Configure(TListenerSettings settings) { settings_ = std::move(settings); }

  // Listens on every configured address not yet listening, with the system's largest
  // backlog. An address that cannot be bound is reported once, as an error event naming it
  // with the system's reason; call again to retry. True when every address listens.
  bool Activate();
  bool Active() const;
  // The port actually bound by the first listening socket (differs from Port() only for
  // port 0); 0 when none listens.
  uint16_t BoundPort() const;
  // The bound in force: max_connections, lowered to what the descriptor limit allows.
  int MaxConnections() const;

 private:
  struct Shared;
  class Connection;
  struct Endpoint;

  bool Bind(Endpoint& endpoint);
  void Accept(Endpoint& endpoint);
  void TakeAccepted(Endpoint& endpoint);
  void RetryLater(Endpoint& endpoint, std::chrono::milliseconds delay);
  bool Refuse(asio::ip::tcp::socket& socket);
  void Admit(asio::ip::tcp::socket socket);
  void Housekeep();

  asio::io_context& loop_;
  platform::System& system_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  asio::steady_timer housekeeping_;
  TListenerSettings settings_;
  uint16_t port_ = 1248;
  // Checked by handlers that may run after the listener is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_LISTENER_H_
