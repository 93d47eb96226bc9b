#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "GrpcSlowCalls.h"
#include "QzvGrpcTest.grpc.pb.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

// Slow calls take their places up to the number, the next finds none (and holds
// none), and a place given back is there for the next.
TEST(GrpcSlowCall, AtMostTheNumberAtOnce) {
  ASSERT_EQ(GrpcSlowCall::running(), 0);
  std::vector<std::unique_ptr<GrpcSlowCall>> held;
  for (int i = 0; i < k_maxSlowGrpcCalls; ++i) {
    held.push_back(std::make_unique<GrpcSlowCall>());
    EXPECT_TRUE(held.back()->taken()) << i;
  }
  {
    GrpcSlowCall const beyond;
    EXPECT_FALSE(beyond.taken());
  }
  EXPECT_EQ(GrpcSlowCall::running(), k_maxSlowGrpcCalls);
  held.pop_back();
  GrpcSlowCall const again;
  EXPECT_TRUE(again.taken());
  held.clear();
  EXPECT_EQ(GrpcSlowCall::running(), 1);
}

TEST(GrpcSlowCall, TheRefusalSaysWhy) {
  grpc::Status const st = GrpcSlowCall::busy("a history query");
  EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(st.error_message(),
            "a history query is refused: another history query, folder listing or plan reload is running, the most at once (the "
            "server keeps its other threads for the operator's calls); try again when it has ended");
}

namespace {
// The kept turns' clock, moved only by the tests.
GrpcSlowCall::Clock::time_point g_now{};
GrpcSlowCall::Clock::time_point testNow() { return g_now; }
struct TestClock {
  // An hour on: turns kept by earlier tests have lapsed.
  TestClock() {
    g_now = GrpcSlowCall::Clock::now() + std::chrono::hours(1);
    GrpcSlowCall::setClockForTests(&testNow);
  }
  // Turns still kept lapse, and a call of the test's end empties the queue.
  ~TestClock() {
    g_now += std::chrono::hours(1);
    { GrpcSlowCall const tidy("the test's end"); }
    GrpcSlowCall::setClockForTests(nullptr);
  }
};
bool served(char const* caller) { return GrpcSlowCall(caller).taken(); }
}  // namespace

// A place that comes free is kept for the caller refused while it was taken:
// the caller who held it is refused, saying so, and is queued behind; each
// gets its turn in the order they were first refused.
TEST(GrpcSlowCall, AFreedPlaceIsKeptForTheCallerRefusedMeanwhile) {
  TestClock const clock;
  {
    auto a = std::make_unique<GrpcSlowCall>("A");
    ASSERT_TRUE(a->taken());
    GrpcSlowCall const b("B");
    EXPECT_FALSE(b.taken());
    EXPECT_EQ(b.refusal("a history query").error_message(), GrpcSlowCall::busy("a history query").error_message());
    GrpcSlowCall const c("C");
    EXPECT_FALSE(c.taken());
    a.reset();
    GrpcSlowCall const again("A");
    EXPECT_FALSE(again.taken());
    grpc::Status const st = again.refusal("a history query");
    EXPECT_EQ(st.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(st.error_message(),
              "a history query is refused: the next turn of the history queries, folder listings and plan reloads is "
              "kept for another caller who was refused before; try again when it has had its turn");
    EXPECT_FALSE(served("C"));  // B was refused first
  }
  EXPECT_TRUE(served("B"));
  EXPECT_FALSE(served("A"));
  EXPECT_TRUE(served("C"));
  EXPECT_TRUE(served("A"));
  EXPECT_TRUE(served("A"));  // nobody waits now
  EXPECT_EQ(GrpcSlowCall::queued(), 0u);
}

// A kept turn lapses 1000 ms after the place came free: until then another
// caller is refused, after it served, and the queue starts again. Its own
// caller coming later, before anyone else asked, still takes it, and the
// callers queued behind keep their turns.
TEST(GrpcSlowCall, AKeptTurnLapsesAfterASecond) {
  TestClock const clock;
  {
    GrpcSlowCall const a("A");
    ASSERT_TRUE(a.taken());
    EXPECT_FALSE(served("B"));
    EXPECT_FALSE(served("C"));
    g_now += std::chrono::seconds(5);  // while A runs, the turn is not timed
  }
  g_now += std::chrono::milliseconds(1000);
  EXPECT_FALSE(served("A"));
  g_now += std::chrono::milliseconds(1);
  EXPECT_TRUE(served("A"));
  EXPECT_EQ(GrpcSlowCall::queued(), 0u);
  EXPECT_TRUE(served("C"));
  {
    GrpcSlowCall const a("A");
    ASSERT_TRUE(a.taken());
    EXPECT_FALSE(served("B"));
    EXPECT_FALSE(served("C"));
  }
  g_now += std::chrono::seconds(5);
  EXPECT_TRUE(served("B"));
  EXPECT_FALSE(served("A"));  // C's turn is kept
  EXPECT_TRUE(served("C"));
}

// At most 8 callers are queued; a ninth is refused without a place in the queue.
TEST(GrpcSlowCall, AtMostEightCallersAreQueued) {
  TestClock const clock;
  {
    GrpcSlowCall const holder("holder");
    ASSERT_TRUE(holder.taken());
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(served(std::to_string(i).c_str()));
    EXPECT_FALSE(served("3"));  // queued once
    EXPECT_EQ(GrpcSlowCall::queued(), 8u);
  }
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(served(std::to_string(i).c_str())) << i;
  EXPECT_EQ(GrpcSlowCall::queued(), 0u);
}

namespace {

// Echo whose calls with the payload "slow" hold their thread for a while, as a
// history query does, each in a slow call's place; the others answer at once.
class SlowEcho final : public qzvtest::EchoService::Service {
public:
  std::chrono::milliseconds hold{800};

private:
  grpc::Status Echo(grpc::ServerContext* ctx, qzvtest::EchoRequest const* req, proto::ReturnValue* reply) override {
    if (req->payload() == "slow") {
      GrpcSlowCall const slot(ctx->peer());
      if (!slot.taken()) return slot.refusal("a slow echo");
      std::this_thread::sleep_for(hold);
    }
    return _QzvGrpcServerOKHandler(reply);
  }
};

std::unique_ptr<qzvtest::EchoService::Stub> connect(std::string const& addr, int n) {
  grpc::ChannelArguments args;
  args.SetInt("qzv.test.channel", n);  // a connection of its own
  return qzvtest::EchoService::NewStub(grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args));
}

}  // namespace

// Three clients send slow calls one after the other, each again at once when it
// was refused; a fourth's quick calls are answered meanwhile, 9 in 10 at least:
// the slow calls leave the server threads it needs.
TEST(GrpcSlowCall, QuickCallsAreAnsweredWhileSlowOnesRun) {
  QzvGrpcServer server;
  SlowEcho echo;
  std::string const addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  ASSERT_EQ(server.addListeningPort(addr), QZV_OK);
  ASSERT_EQ(server.registerService(&echo), QZV_OK);
  ASSERT_EQ(server.start(false), QZV_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&, s = std::shared_ptr<qzvtest::EchoService::Stub>(connect(addr, i))] {
      qzvtest::EchoRequest req;
      req.set_payload("slow");
      while (!stop.load()) {
        grpc::ClientContext ctx;
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        proto::ReturnValue rep;
        grpc::Status const st = s->Echo(&ctx, req, &rep);
        if (st.ok()) ++served;
        else if (st.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED && st.error_message().find("a slow echo") == 0) ++refused;
      }
    });
  }
  EXPECT_TRUE(test::waitUntil([] { return GrpcSlowCall::running() == k_maxSlowGrpcCalls; }));
  auto const op = connect(addr, 3);
  int calls = 0, answered = 0;
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    proto::ReturnValue rep;
    ++calls;
    answered += op->Echo(&ctx, qzvtest::EchoRequest(), &rep).ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (auto& c : clients) c.join();
  (void)server.shutdown();
  EXPECT_GE(answered * 10, calls * 9) << answered << " of " << calls << " quick calls answered";
  EXPECT_GT(served.load(), 0);
  EXPECT_GT(refused.load(), 0);
}
