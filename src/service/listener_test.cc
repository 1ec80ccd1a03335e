/*
 * Tests TQueryListener over real loopback sockets, with the listener on a LoopThread's event loop
 * and every call to it made there through loop_.Run. The fixture listens on port 0 and reads back
 * the port it got, so each test has a free one. Its handler numbers requests in an atomic, because
 * the handler runs on the loop thread while the test thread reads the count. The tests cover how
 * reads become requests, handler failures, large and deferred replies holding back one connection,
 * and a port in use being retried. They also cover allowed hosts, the connection bound, idle
 * timeouts and how many reset errors get logged. EchoListener adds a second listener on the same
 * loop for tests that need other settings.
 */
#include "service/listener.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/errors.h"
#include "testing/fake_event_log.h"
#include "testing/fake_system.h"
#include "testing/loop_thread.h"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

// A listener whose handler answers "<n>:<request>", can be told to fail, and keeps the
// reply of "later" for the test to give (on the loop thread).
class ListenerTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose; BoundPort is only read after Activate, once the socket is
  // bound.
  void SetUp() override {
    listener_ = std::make_unique<TQueryListener>(
        loop_.Loop(), system_,
        [this](std::string_view request, TReplyDeferral& later) -> std::optional<std::string> {
          // The number is taken before the "fail" and "later" checks, so failed and deferred
          // requests also use one up; that is why the request after a failure gets "2:".
          const int n = ++requests_;
          if (request == "fail") throw EPollwickError("handler failed");
          if (request.starts_with("big")) return std::string(kBig, 'x');
          if (request == "later") {
            // The callback is only kept here; the reply goes out when a test calls it on the loop
            // thread.
            deferred_.push_back(later.Defer());
            // No value with a deferral taken: the listener sends nothing now and waits for the
            // callback.
            return std::nullopt;
          }
          return std::to_string(n) + ":" + std::string(request);
        });
    listener_->SetPort(0);
    loop_.Run([this] { listener_->Activate(); });
    port_ = loop_.Run([this] { return listener_->BoundPort(); });
  }
  // Both the listener and the kept callbacks belong to the loop thread. The listener is destroyed
  // first, so callbacks still held are dropped after it is gone.
  void TearDown() override {
    loop_.Run([this] {
      listener_.reset();
      deferred_.clear();
    });
  }

  // 16 << 20 is 16,777,216 bytes of 'x'.
  static constexpr size_t kBig = 16 << 20;  // more than the socket buffers hold
  testing::FakeSystem system_;
  testing::LoopThread loop_;
  std::unique_ptr<TQueryListener> listener_;
  // Atomic because the loop thread increments it while WaitFor polls it from the test thread.
  std::atomic<int> requests_{0};
  // Only touched on the loop thread, in the handler, in tests run through loop_.Run, and in
  // TearDown.
  std::vector<TReplyCallback> deferred_;
  uint16_t port_ = 0;
};

TEST_F(ListenerTest, EachReadIsOneRequestAndTheConnectionStaysOpen) {
  testing::LoopbackClient client(port_);
  // The lengths given to Ask and Receive are those of the expected replies: "1:Wisp&1" is 8 bytes.
  EXPECT_EQ(client.Ask("Wisp&1", 8), "1:Wisp&1");
  EXPECT_EQ(client.Ask("Wisp&3", 8), "2:Wisp&3");
  // A request in two pieces, each read on its own, is two requests.
  client.Send("Wi");
  EXPECT_EQ(client.Receive(4), "3:Wi");
  client.Send("sp&1");
  EXPECT_EQ(client.Receive(6), "4:sp&1");
  EXPECT_EQ(client.Receive(1, 100ms), "");  // nothing more: no terminator, no extra reply
  // The count lives in the handler, not the connection, so a new client goes on at 5.
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("x", 3), "5:x");
}

TEST_F(ListenerTest, EverythingWaitingIsOneRequestWhateverItsSize) {
  testing::LoopbackClient client(port_);
  const std::string request(5000, 'r');  // one loopback segment, larger than a first read
  // 5002 is the "1:" prefix plus the 5000-byte request.
  EXPECT_EQ(client.Ask(request, 5002), "1:" + request);
}

TEST_F(ListenerTest, AClientThatShutsDownItsSendingSideStillGetsTheReply) {
  testing::LoopbackClient client(port_);
  client.Send("Wisp&1");
  // Only the client's sending side is closed: the listener must still write the reply, and only
  // then closes its side.
  client.Socket().shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_EQ(client.Receive(8), "1:Wisp&1");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST_F(ListenerTest, AFailedRequestLeavesTheConnectionServed) {
  testing::LoopbackClient client(port_);
  client.Send("fail");
  // The handler's exception leaves the listener and is recorded by the loop thread; wait for it
  // before checking.
  ASSERT_TRUE(testing::WaitFor([&] { return !loop_.EscapedErrors().empty(); }));
  EXPECT_EQ(loop_.EscapedErrors(), std::vector<std::string>{"handler failed"});
  EXPECT_EQ(client.Receive(1, 100ms), "");  // no reply to that one
  // "2:" because the failed request used number 1.
  EXPECT_EQ(client.Ask("next", 6), "2:next");
}

TEST_F(ListenerTest, ALargeReplyIsDeliveredWholeAndHoldsBackFurtherRequests) {
  testing::LoopbackClient slow(port_);
  slow.Send("big");
  // Wait until "big" has reached the handler, so "after" arrives as a read of its own.
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  std::this_thread::sleep_for(100ms);  // the reply cannot all go out: the client isn't reading
  slow.Send("after");                  // not read while the reply is queued
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("meanwhile", 11), "2:meanwhile");  // other clients are served
  // Still 2: "after" has not been handed to the handler while the reply to "big" is queued.
  EXPECT_EQ(requests_, 2);

  const std::string reply = slow.Receive(kBig);
  EXPECT_EQ(reply.size(), kBig);
  EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
  // Once the large reply is fully drained, the held request is read and numbered 3.
  EXPECT_EQ(slow.Receive(7), "3:after");
}

TEST_F(ListenerTest, ADeferredReplyHoldsOnlyItsOwnConnection) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  waiting.Send("after");  // not read until the deferred reply is sent
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("meanwhile", 11), "2:meanwhile");
  // The deferred request has had no reply, and "after" has not been answered.
  EXPECT_EQ(waiting.Receive(1, 100ms), "");

  loop_.Run([this] {
    deferred_[0]("done");
    deferred_[0]("again");  // a second call is ignored
  });
  EXPECT_EQ(waiting.Receive(4), "done");
  // "after" is read only once the deferred reply is sent, so it is numbered 3.
  EXPECT_EQ(waiting.Receive(7), "3:after");
  EXPECT_EQ(waiting.Receive(1, 100ms), "");
}

TEST_F(ListenerTest, ADroppedReplyClosesItsConnection) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  // Destroying an uncalled callback closes its connection without a reply.
  loop_.Run([this] { deferred_.clear(); });
  EXPECT_EQ(waiting.Receive(1, 1s), "");
  EXPECT_TRUE(waiting.ClosedByPeer());
}

TEST_F(ListenerTest, AReplyDueAfterTheListenerIsGoneIsNotSent) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  loop_.Run([this] {
    // The listener is destroyed first; the callback, called after, writes nothing and the client
    // only sees the close.
    listener_.reset();
    deferred_[0]("too late");
  });
  EXPECT_EQ(waiting.Receive(1, 1s), "");
  EXPECT_TRUE(waiting.ClosedByPeer());
}

// A listener of its own, on the fixture's loop, answering each request with itself.
class EchoListener {
 public:
  // Built on the loop thread; settings are applied before any Activate, which is left to the test
  // so it can check the result.
  EchoListener(testing::LoopThread& loop, platform::System& system, uint16_t port,
               TListenerSettings settings = {})
      : loop_(loop) {
    loop_.Run([&] {
      listener_ = std::make_unique<TQueryListener>(
          loop_.Loop(), system,
          [](std::string_view request, TReplyDeferral&) -> std::optional<std::string> {
            return std::string(request);
          });
      listener_->SetPort(port);
      listener_->Configure(std::move(settings));
    });
  }
  ~EchoListener() {
    loop_.Run([this] { listener_.reset(); });
  }
  bool Activate() {
    return loop_.Run([this] { return listener_->Activate(); });
  }
  uint16_t Port() {
    return loop_.Run([this] { return listener_->BoundPort(); });
  }

 private:
  testing::LoopThread& loop_;
  std::unique_ptr<TQueryListener> listener_;
};

// Keeps the texts of every event whose type is not kInformation, so start and other informational
// lines do not disturb the checks.
std::vector<std::string> WarningsAndErrors(const testing::FakeEventLog& log) {
  std::vector<std::string> texts;
  for (const auto& event : log.Events()) {
    if (event.type != platform::EventType::kInformation) texts.push_back(event.text);
  }
  return texts;
}

TEST_F(ListenerTest, APortInUseIsReportedOnceAndRetriedUntilItIsFree) {
  testing::FakeEventLog& log = system_.event_log;
  system_.socket_error_prefix = "Test socket error";
  // A second listener on the port the fixture's listener already holds.
  EchoListener second(loop_, system_, port_);
  EXPECT_FALSE(second.Activate());
  EXPECT_FALSE(second.Activate());
  const std::vector<std::string> texts = log.Texts();
  // Two failed Activate calls, one event.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].starts_with("Pollwick cannot listen on 0.0.0.0 port " +
                                   std::to_string(port_) + ": Test socket error: "))
      << texts[0];
  EXPECT_NE(texts[0].find("on API 'bind'"), std::string::npos) << texts[0];

  // Freeing the port by destroying the fixture's listener; the same EchoListener then binds on its
  // next Activate.
  loop_.Run([this] { listener_.reset(); });
  EXPECT_TRUE(second.Activate());
  testing::LoopbackClient client(port_);
  // The echo handler numbers nothing: the reply is the request itself.
  EXPECT_EQ(client.Ask("again", 5), "again");
}

TEST_F(ListenerTest, OnlyAllowedHostsAreServedAndRefusalsAreLoggedOncePerAddress) {
  testing::FakeEventLog& log = system_.event_log;
  TListenerSettings settings;
  settings.allowed_hosts = TAllowedHosts::Parse("127.0.0.3, 10.0.0.0/8");
  EchoListener guarded(loop_, system_, 0, settings);
  ASSERT_TRUE(guarded.Activate());
  const uint16_t port = guarded.Port();

  testing::LoopbackClient allowed(port, "127.0.0.3");
  EXPECT_EQ(allowed.Ask("hello", 5), "hello");
  // Three refusals from the same address log one line between them.
  for (int i = 0; i < 3; ++i) {
    testing::LoopbackClient refused(port, "127.0.0.2");
    EXPECT_TRUE(refused.ClosedByPeer());
  }
  testing::LoopbackClient refused(port);  // 127.0.0.1
  EXPECT_TRUE(refused.ClosedByPeer());
  // One warning per refused address, none for the allowed one.
  EXPECT_EQ(WarningsAndErrors(log),
            (std::vector<std::string>{
                "Pollwick refused a connection from 127.0.0.2: not in allowed_hosts",
                "Pollwick refused a connection from 127.0.0.1: not in allowed_hosts"}));
}

TEST_F(ListenerTest, AtTheBoundTheConnectionIdleLongestMakesRoom) {
  testing::FakeEventLog& log = system_.event_log;
  TListenerSettings settings;
  settings.max_connections = 2;
  EchoListener bounded(loop_, system_, 0, settings);
  ASSERT_TRUE(bounded.Activate());
  const uint16_t port = bounded.Port();

  // Both fit under the bound of 2.
  testing::LoopbackClient first(port), second(port);
  EXPECT_EQ(second.Ask("2", 1), "2");
  EXPECT_EQ(first.Ask("1", 1), "1");  // now `second` has been idle longest
  testing::LoopbackClient third(port);
  // Trace: second asked before first, so second has been idle longest; third's connection closes
  // it and the warning is logged.
  EXPECT_EQ(third.Ask("3", 1), "3");
  EXPECT_TRUE(second.ClosedByPeer());
  EXPECT_EQ(first.Ask("1", 1), "1");
  testing::LoopbackClient fourth(port);
  // third last asked before first did, so now third is idle longest and is closed for fourth; no
  // second warning.
  EXPECT_EQ(fourth.Ask("4", 1), "4");
  EXPECT_TRUE(third.ClosedByPeer());
  EXPECT_EQ(WarningsAndErrors(log),
            std::vector<std::string>{"Pollwick has reached its limit of 2 connections: the "
                                     "connection idle longest is closed for each new one"});
}

TEST_F(ListenerTest, ConnectionsIdlePastTheTimeOutAreClosed) {
  TListenerSettings settings;
  settings.idle_timeout = 1s;
  EchoListener timed(loop_, system_, 0, settings);
  ASSERT_TRUE(timed.Activate());
  testing::LoopbackClient idle(timed.Port());
  EXPECT_EQ(idle.Ask("x", 1), "x");
  const auto start = std::chrono::steady_clock::now();
  // Closed within 5 s but not before 900 ms, once idle_timeout is 1 s.
  EXPECT_TRUE(idle.ClosedByPeer(5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(ListenerTest, ResetConnectionsWriteAFewErrorEventsNotOneEach) {
  testing::FakeEventLog& log = system_.event_log;
  for (int i = 0; i < 20; ++i) {
    testing::LoopbackClient client(port_);
    // The reply is "<i + 1>:x", so its length is the digits of i + 1 plus two, e.g. 4 for i = 8
    // and 5 for i = 9.
    client.Ask("x", std::to_string(i + 1).size() + 2);  // served, so the reset is seen
    // Linger on with a zero timeout makes close send a reset instead of an orderly close.
    client.Socket().set_option(asio::socket_base::linger(true, 0));
    client.Socket().close();  // a reset (closing by destruction would undo the linger)
  }
  // Linux reports each reset as a receive error; Wine's sockets see an orderly close and
  // log nothing. Either way no more than the window's share is written.
  const auto errors = [&] { return WarningsAndErrors(log).size(); };
  (void)testing::WaitFor([&] { return errors() >= kEventsPerWindow; });
  // Leaves time for any late events, so a count over the limit would show.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(errors(), static_cast<size_t>(kEventsPerWindow));
  for (const std::string& text : WarningsAndErrors(log)) {
    EXPECT_TRUE(text.starts_with("Socket error: ")) << text;
  }
}

}  // namespace
}  // namespace pollwick
