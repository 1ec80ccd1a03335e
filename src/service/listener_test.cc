#include "service/listener.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/errors.h"
#include "testing/fake_system.h"
#include "testing/loop_thread.h"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> NoReply(std::string_view, TReplyDeferral&) { return std::string(); }

// A listener whose handler answers "<n>:<request>", can be told to fail, and keeps the
// reply of "later" for the test to give (on the loop thread).
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<TQueryListener>(
        loop_.loop(), system_,
        [this](std::string_view request, TReplyDeferral& later) -> std::optional<std::string> {
          const int n = ++requests_;
          if (request == "fail") throw EPollwickError("handler failed");
          if (request.starts_with("big")) return std::string(kBig, 'x');
          if (request == "later") {
            deferred_.push_back(later.Defer());
            return std::nullopt;
          }
          return std::to_string(n) + ":" + std::string(request);
        });
    listener_->SetPort(0);
    loop_.Run([this] { listener_->Activate(); });
    port_ = loop_.Run([this] { return listener_->BoundPort(); });
  }
  void TearDown() override {
    loop_.Run([this] {
      listener_.reset();
      deferred_.clear();
    });
  }

  static constexpr size_t kBig = 16 << 20;  // more than the socket buffers hold
  testing::FakeSystem system_;
  testing::LoopThread loop_;
  std::unique_ptr<TQueryListener> listener_;
  std::atomic<int> requests_{0};
  std::vector<TReplyCallback> deferred_;
  uint16_t port_ = 0;
};

TEST_F(ListenerTest, EachReadIsOneRequestAndTheConnectionStaysOpen) {
  testing::LoopbackClient client(port_);
  EXPECT_EQ(client.Ask("Wisp&1", 8), "1:Wisp&1");
  EXPECT_EQ(client.Ask("Wisp&3", 8), "2:Wisp&3");
  // A request in two pieces, each read on its own, is two requests.
  client.Send("Wi");
  EXPECT_EQ(client.Receive(4), "3:Wi");
  client.Send("sp&1");
  EXPECT_EQ(client.Receive(6), "4:sp&1");
  EXPECT_EQ(client.Receive(1, 100ms), "");  // nothing more: no terminator, no extra reply
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("x", 3), "5:x");
}

TEST_F(ListenerTest, EverythingWaitingIsOneRequestWhateverItsSize) {
  testing::LoopbackClient client(port_);
  const std::string request(5000, 'r');  // one loopback segment, larger than a first read
  EXPECT_EQ(client.Ask(request, 5002), "1:" + request);
}

TEST_F(ListenerTest, AClientThatShutsDownItsSendingSideStillGetsTheReply) {
  testing::LoopbackClient client(port_);
  client.Send("Wisp&1");
  client.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_EQ(client.Receive(8), "1:Wisp&1");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST_F(ListenerTest, AFailedRequestLeavesTheConnectionServed) {
  testing::LoopbackClient client(port_);
  client.Send("fail");
  ASSERT_TRUE(testing::WaitFor([&] { return !loop_.EscapedErrors().empty(); }));
  EXPECT_EQ(loop_.EscapedErrors(), std::vector<std::string>{"handler failed"});
  EXPECT_EQ(client.Receive(1, 100ms), "");  // no reply to that one
  EXPECT_EQ(client.Ask("next", 6), "2:next");
}

TEST_F(ListenerTest, ALargeReplyIsDeliveredWholeAndHoldsBackFurtherRequests) {
  testing::LoopbackClient slow(port_);
  slow.Send("big");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  std::this_thread::sleep_for(100ms);  // the reply cannot all go out: the client isn't reading
  slow.Send("after");                  // not read while the reply is queued
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("meanwhile", 11), "2:meanwhile");  // other clients are served
  EXPECT_EQ(requests_, 2);

  const std::string reply = slow.Receive(kBig);
  EXPECT_EQ(reply.size(), kBig);
  EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(slow.Receive(7), "3:after");
}

TEST_F(ListenerTest, ADeferredReplyHoldsOnlyItsOwnConnection) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  waiting.Send("after");  // not read until the deferred reply is sent
  testing::LoopbackClient other(port_);
  EXPECT_EQ(other.Ask("meanwhile", 11), "2:meanwhile");
  EXPECT_EQ(waiting.Receive(1, 100ms), "");

  loop_.Run([this] {
    deferred_[0]("done");
    deferred_[0]("again");  // a second call is ignored
  });
  EXPECT_EQ(waiting.Receive(4), "done");
  EXPECT_EQ(waiting.Receive(7), "3:after");
  EXPECT_EQ(waiting.Receive(1, 100ms), "");
}

TEST_F(ListenerTest, ADroppedReplyClosesItsConnection) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  loop_.Run([this] { deferred_.clear(); });
  EXPECT_EQ(waiting.Receive(1, 1s), "");
  EXPECT_TRUE(waiting.ClosedByPeer());
}

TEST_F(ListenerTest, AReplyDueAfterTheListenerIsGoneIsNotSent) {
  testing::LoopbackClient waiting(port_);
  waiting.Send("later");
  ASSERT_TRUE(testing::WaitFor([&] { return requests_ == 1; }));
  loop_.Run([this] {
    listener_.reset();
    deferred_[0]("too late");
  });
  EXPECT_EQ(waiting.Receive(1, 1s), "");
  EXPECT_TRUE(waiting.ClosedByPeer());
}

TEST_F(ListenerTest, APortInUseFailsTheActivation) {
  system_.socket_error_prefix = "Test socket error";
  TQueryListener second(loop_.loop(), system_, NoReply);
  second.SetPort(port_);
  try {
    loop_.Run([&] { second.Activate(); });
    FAIL() << "bound a port in use";
  } catch (const ESocketError& error) {
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("Test socket error: ")) << text;
    EXPECT_NE(text.find("on API 'bind'"), std::string::npos) << text;
  }
  EXPECT_FALSE(second.Active());
}

TEST(ListenerPortTest, OnlyTheLow16BitsCount) {
  asio::io_context loop;
  testing::FakeSystem system;
  TQueryListener listener(loop, system, NoReply);
  EXPECT_EQ(listener.Port(), 1248);
  listener.SetPort(66784);
  EXPECT_EQ(listener.Port(), 1248);
  listener.SetPort(70000);
  EXPECT_EQ(listener.Port(), 4464);
  listener.SetPort(-1);
  EXPECT_EQ(listener.Port(), 65535);
}

}  // namespace
}  // namespace pollwick
