// TQueryListener: the agent's TCP endpoint. Every byte waiting on a connection at a read
// notification is one request; its reply goes back on the same connection, which stays open
// until the client closes it.
//
// A reply the socket does not take at once is queued and sent when the socket can take it;
// while a connection has a reply queued, it is not read, so one connection holds at most one
// reply however much its client sends without reading. A request may also be answered later
// (TReplyDeferral); its connection is not read until that reply is sent, while the loop
// serves every other connection. A connection whose deferred reply is dropped (its callback
// destroyed uncalled) is closed.
#ifndef POLLWICK_SERVICE_LISTENER_H_
#define POLLWICK_SERVICE_LISTENER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/system.h"
#include "service/request.h"

namespace pollwick {

class TQueryListener {
 public:
  // Answers one request: the reply, or nullopt when it comes later through `later`. It may
  // throw; the error then leaves the event handler (for the last-chance handler) and the
  // connection is served on as before.
  using RequestHandler =
      std::function<std::optional<std::string>(std::string_view request, TReplyDeferral& later)>;

  // The socket options and error texts are `system`'s.
  TQueryListener(asio::io_context& loop, platform::System& system, RequestHandler handler);
  // Closes the listening socket and every open connection; their pending operations end
  // with the loop's next turn.
  ~TQueryListener();

  // Only the low 16 bits of `configured_port` are used.
  void SetPort(int32_t configured_port);
  uint16_t Port() const { return port_; }

  // Listens on 0.0.0.0 and the port with a backlog of 5. Throws ESocketError when the socket
  // cannot be bound or listened on; the listener then stays inactive.
  void Activate();
  bool Active() const { return acceptor_.is_open(); }
  // The port actually bound (differs from Port() only for port 0).
  uint16_t BoundPort() const;

 private:
  class Connection;
  using Connections = std::unordered_set<Connection*>;
  void Accept();

  asio::io_context& loop_;
  const bool reuse_address_;
  const char* const error_prefix_;  // lives as long as the program
  std::shared_ptr<const RequestHandler> handler_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  // The open connections, closed with the listener; shared so that a connection released
  // after the listener can still leave the set.
  std::shared_ptr<Connections> connections_;
  uint16_t port_ = 1248;
  // Checked by accept handlers that may run after the listener is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_LISTENER_H_
