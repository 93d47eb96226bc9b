#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "GrpcAsyncCaller.h"
#include "GrpcSyncCaller.h"
#include "QzvGrpcCallerTest.grpc.pb.h"
#include "QzvGrpcServer.h"
#include "QzvBoundedEnd.h"
#include "QzvPosixThread.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using Svc = qzvtest::CallerService;
using SyncCaller = GrpcSyncCaller<Svc, decltype(&Svc::Stub::Call), qzvtest::CallerRequest, qzvtest::CallerReply>;
using AsyncCaller =
    GrpcAsyncCaller<Svc, decltype(&Svc::Stub::PrepareAsyncCall), qzvtest::CallerRequest, qzvtest::CallerReply>;

namespace {

constexpr int k_replyLimit = 1 << 20;  // replies of the test services are small

class CallerImpl final : public Svc::Service {
public:
  std::atomic<int> calls{0};
  std::atomic<int> cancelled{0};  // calls that saw their cancellation (or deadline) before their answer
  std::atomic<int> answered{0};   // calls answered after their delay
  grpc::Status Call(grpc::ServerContext* ctx, qzvtest::CallerRequest const* req, qzvtest::CallerReply* reply) override {
    ++calls;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(req->delay_ms());
    while (req->delay_ms() < 0 || std::chrono::steady_clock::now() < end) {
      if (ctx->IsCancelled()) {
        ++cancelled;
        return grpc::Status::CANCELLED;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ++answered;
    if (req->status_code() != 0) {
      return grpc::Status(static_cast<grpc::StatusCode>(req->status_code()), "told to fail");
    }
    reply->set_text("echo " + req->text());
    return grpc::Status::OK;
  }
};

class GrpcCallers : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    m_addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
    ASSERT_EQ(m_server.addListeningPort(m_addr), QZV_OK);
    ASSERT_EQ(m_server.registerService(&m_impl), QZV_OK);
    ASSERT_EQ(m_server.start(false), QZV_OK);
    m_holder = std::make_unique<GrpcCallerService<Svc>>(m_addr, k_replyLimit);
  }
  void TearDown() override { (void)m_server.shutdown(); }
  static qzvtest::CallerRequest req(std::string const& text, int delayMs = 0, int code = 0) {
    qzvtest::CallerRequest r;
    r.set_text(text);
    r.set_delay_ms(delayMs);
    r.set_status_code(code);
    return r;
  }

  std::string m_addr;
  CallerImpl m_impl;
  QzvGrpcServer m_server;
  std::unique_ptr<GrpcCallerService<Svc>> m_holder;
};

// An address on which nothing listens.
std::string deadAddress() { return "127.0.0.1:" + std::to_string(test::freeLoopbackPort()); }

}  // namespace

TEST_F(GrpcCallers, SyncCallOutcomes) {
  SyncCaller caller("Echo", m_holder.get(), &Svc::Stub::Call);
  EXPECT_EQ(caller.state(), CALL_IDLE);
  EXPECT_TRUE(caller.waitForReady());
  EXPECT_EQ(caller.timeout(), 60);
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller.call(req("a"), &reply), QZV_OK);
  EXPECT_EQ(reply.text(), "echo a");
  EXPECT_EQ(caller.state(), CALL_RECEIVED);

  test::clearLog();
  reply.set_text("kept");
  EXPECT_EQ(caller.call(req("b", 0, 9), &reply), QZV_FAULT);
  EXPECT_EQ(caller.state(), CALL_FAILED);
  EXPECT_EQ(reply.text(), "kept");
  EXPECT_TRUE(test::logContains(
      "RPC by [Echo] failed with error code [9] and message [told to fail], you can ignore this message if the given "
      "RPC module isn't activated"));

  // A server that does not answer before the deadline.
  caller.setTimeout(1);
  test::clearLog();
  EXPECT_EQ(caller.call(req("c", -1), &reply), QZV_FAULT);
  EXPECT_TRUE(test::logContains("failed with error code [4]"));
}

TEST_F(GrpcCallers, UnreachableServer) {
  GrpcCallerService<Svc> dead(deadAddress(), k_replyLimit);
  SyncCaller caller("", &dead, &Svc::Stub::Call);
  qzvtest::CallerReply reply;
  caller.setWaitForReady(false);
  test::clearLog();
  EXPECT_EQ(caller.call(req("x"), &reply), QZV_FAULT);
  EXPECT_TRUE(test::logContains("RPC by [] failed with error code [14]"));
  caller.setWaitForReady(true);
  caller.setTimeout(1);
  test::clearLog();
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(caller.call(req("x"), &reply), QZV_FAULT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_TRUE(test::logContains("RPC by [] failed with error code [4]"));
  EXPECT_EQ(caller.state(), CALL_FAILED);
}

TEST_F(GrpcCallers, ContextSettings) {
  SyncCaller caller("s", m_holder.get(), &Svc::Stub::Call);
  caller.setTimeout(0);
  {
    grpc::ClientContext ctx;
    caller.setClientContext(&ctx);
    EXPECT_EQ(ctx.deadline(), std::chrono::system_clock::time_point::max());
  }
  caller.setTimeout(5);
  {
    grpc::ClientContext ctx;
    auto const now = std::chrono::system_clock::now();
    caller.setClientContext(&ctx);
    EXPECT_GE(ctx.deadline(), now + std::chrono::seconds(5));
    EXPECT_LE(ctx.deadline(), now + std::chrono::seconds(6));
  }
}

TEST_F(GrpcCallers, CallersUsedAgainstTheirKind) {
  SyncCaller sync("s", m_holder.get(), &Svc::Stub::Call);
  AsyncCaller async("a", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  test::clearLog();
  EXPECT_EQ(sync.postRequest(req("x"), &reply), QZV_FAULT);
  EXPECT_EQ(sync.tryCancel(), QZV_FAULT);
  EXPECT_EQ(test::logCount("Should NOT use this method for sync GRPC caller!"), 2);
  EXPECT_EQ(async.call(req("x"), &reply), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Should NOT use this method for async GRPC caller!"));
  EXPECT_EQ(sync.state(), CALL_IDLE);
  EXPECT_EQ(async.state(), CALL_IDLE);
  EXPECT_EQ(m_impl.calls.load(), 0);
}

TEST_F(GrpcCallers, AsyncPostPollAndRefusedSecondPost) {
  test::BoundedOwner<AsyncCaller> caller("the completion of a's call", "a", m_holder.get(),
                                          &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller->postRequest(req("one", -1), &reply), QZV_OK);  // answered once cancelled
  EXPECT_EQ(caller->state(), CALL_WAITING);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; })) << "the server taking a's call";
  // A post while the call before is on its way is not made, and says so.
  test::clearLog();
  EXPECT_EQ(caller->postRequest(req("two"), &reply), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Still waiting for response. Please post later"));
  EXPECT_EQ(caller->state(), CALL_WAITING);
  EXPECT_EQ(caller->tryCancel(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return caller->state() != CALL_WAITING; })) << "the completion of a's call";
  EXPECT_EQ(caller->state(), CALL_FAILED);
  EXPECT_EQ(m_impl.calls.load(), 1);  // "two" was never sent

  ASSERT_EQ(caller->postRequest(req("three", 300), &reply), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return caller->state() != CALL_WAITING; })) << "the completion of a's call";
  EXPECT_EQ(caller->state(), CALL_RECEIVED);
  EXPECT_EQ(reply.text(), "echo three");
  EXPECT_EQ(m_impl.calls.load(), 2);

  ASSERT_EQ(caller->postRequest(req("bad", 0, 5), &reply), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return caller->state() != CALL_WAITING; })) << "the completion of a's call";
  EXPECT_EQ(caller->state(), CALL_FAILED);
}

TEST_F(GrpcCallers, AsyncCancelAndDestroyInFlight) {
  test::BoundedOwner<AsyncCaller> caller("the completion of a's call", "a", m_holder.get(),
                                          &Svc::Stub::PrepareAsyncCall);
  EXPECT_EQ(caller->tryCancel(), QZV_OK);  // nothing in flight
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller->postRequest(req("never", -1), &reply), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; }));
  EXPECT_EQ(caller->tryCancel(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return caller->state() != CALL_WAITING; })) << "the completion of a's call";
  EXPECT_EQ(caller->state(), CALL_FAILED);
  EXPECT_EQ(caller->callInFlight(), nullptr);
  EXPECT_EQ(caller->tryCancel(), QZV_OK);  // completed: nothing to reach

  // A caller destroyed with its call in flight cancels it and waits.
  auto other = std::make_unique<AsyncCaller>("b", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  ASSERT_EQ(other->postRequest(req("never", -1), &reply), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 2; }));
  test::endWithin(other, "the completion of b's cancelled call");  // once the cancelled call has completed
}

namespace {

// Holds the completion loop on the completion of one record until released
// (at most k_holdLimit, so a failing test never leaves the loop held).
struct LoopHold {
  static constexpr std::chrono::seconds k_holdLimit{30};
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline void* target = nullptr;
  static inline bool reached = false;
  static inline bool released = false;
  static void hook(void* tag) {
    std::unique_lock<std::mutex> lk(mutex);
    if (tag != target) return;
    reached = true;
    cv.notify_all();
    (void)cv.wait_for(lk, k_holdLimit, [] { return released; });
  }
  static void arm(void* tag) {
    std::lock_guard<std::mutex> lk(mutex);
    target = tag;
    reached = released = false;
  }
  static bool waitReached(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lk(mutex);
    return cv.wait_for(lk, limit, [] { return reached; });
  }
  static void release() {
    std::lock_guard<std::mutex> lk(mutex);
    released = true;
    cv.notify_all();
  }
};

}  // namespace

// A caller destroyed while the completion of its cancelled call cannot arrive
// (the completion loop is held on it) returns within its bound and says which
// call did not complete; the completion that comes later frees its record and
// touches neither the caller, its reply object (both gone by then) nor its
// outcome listener.
TEST_F(GrpcCallers, DestroyedCallerWaitsForItsCancelledCallWithinABound) {
  auto caller = std::make_unique<AsyncCaller>("held", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  auto reply = std::make_unique<qzvtest::CallerReply>();
  std::atomic<int> heard{0};
  caller->setOnOutcome([&heard] { ++heard; });
  ASSERT_EQ(caller->postRequest(req("never", -1), reply.get()), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; })) << "the server taking the call";
  LoopHold::arm(caller->callInFlight());
  GrpcAsyncClientCQ::CompletionHook const before = GrpcAsyncClientCQ::setCompletionHook(&LoopHold::hook);
  test::clearLog();
  auto destroyed = std::async(std::launch::async, [&] {
    caller.reset();
    reply.reset();
  });
  bool const inTime = destroyed.wait_for(AsyncCaller::k_destroyPatience + std::chrono::seconds(10)) ==
                      std::future_status::ready;
  EXPECT_TRUE(LoopHold::waitReached(std::chrono::seconds(10))) << "the loop reaching the cancelled call";
  LoopHold::release();
  EXPECT_TRUE(inTime) << "the destructor of the caller whose cancelled call is held";
  EXPECT_EQ(destroyed.wait_for(LoopHold::k_holdLimit), std::future_status::ready) << "the destructor, loop released";
  EXPECT_TRUE(test::logContains("RPC by [held] did not complete within"));

  // The loop goes on past the orphaned record: a later call completes.
  AsyncCaller after("after", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply answer;
  ASSERT_EQ(after.postRequest(req("later"), &answer), QZV_OK);
  EXPECT_TRUE(test::waitUntil([&] { return after.state() != CALL_WAITING; })) << "the call after the orphaned one";
  EXPECT_EQ(after.state(), CALL_RECEIVED);
  EXPECT_EQ(answer.text(), "echo later");
  // The loop handles completions in turn: the orphaned one was handled before the later one.
  EXPECT_EQ(heard.load(), 0) << "the listener of a caller gone run";
  (void)GrpcAsyncClientCQ::setCompletionHook(before);
}

namespace {
std::atomic<int> g_completions{0};
void countCompletion(void*) { ++g_completions; }
}  // namespace

// A caller told to leave its call at destruction goes at once with its call on
// its way, neither cancelled nor waited for: the call ends with the server's
// answer, or, not answered within the grace, is cancelled by the completion
// loop; neither touches the caller, its reply object (both gone) nor its
// listener. Nothing of it stays on the queue once the call has ended (an answer
// long before the grace ends the timer too), so it holds no shut-down.
TEST_F(GrpcCallers, ACallLeftAtDestructionEndsByItsAnswerOrIsCancelledAfterTheGrace) {
  struct Case {
    int delayMs;  // -1: answered only once cancelled
    std::chrono::milliseconds grace;
    int answered, cancelled;
  };
  std::atomic<int> heard{0};
  GrpcAsyncClientCQ::CompletionHook const before = GrpcAsyncClientCQ::setCompletionHook(&countCompletion);
  for (Case const c : {Case{300, std::chrono::seconds(60), 1, 0}, Case{-1, std::chrono::milliseconds(200), 0, 1}}) {
    SCOPED_TRACE(c.delayMs);
    m_impl.calls = m_impl.answered = m_impl.cancelled = 0;
    g_completions = 0;
    auto caller = std::make_unique<AsyncCaller>("left", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
    auto reply = std::make_unique<qzvtest::CallerReply>();
    caller->setOnOutcome([&heard] { ++heard; });
    caller->setLeftAtDestruction(c.grace);
    ASSERT_EQ(caller->postRequest(req("left", c.delayMs), reply.get()), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; })) << "the server taking the call";
    auto destroyed = std::async(std::launch::async, [&] {
      caller.reset();
      reply.reset();
    });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the caller's destructor";
    EXPECT_TRUE(test::waitUntil([&] { return m_impl.answered.load() + m_impl.cancelled.load() > 0; },
                                std::chrono::seconds(30)))
        << "the end of the left call";
    EXPECT_EQ(m_impl.answered.load(), c.answered);
    EXPECT_EQ(m_impl.cancelled.load(), c.cancelled);
    EXPECT_TRUE(test::waitUntil([] { return g_completions.load() >= 2; }, std::chrono::seconds(20)))
        << "the completions of the left call and of its timer";
  }
  (void)GrpcAsyncClientCQ::setCompletionHook(before);
  // The loop goes on past the left calls (their completions came before this one's).
  AsyncCaller after("after", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply answer;
  ASSERT_EQ(after.postRequest(req("later"), &answer), QZV_OK);
  EXPECT_TRUE(test::waitUntil([&] { return after.state() != CALL_WAITING; })) << "the call after the left ones";
  EXPECT_EQ(answer.text(), "echo later");
  EXPECT_EQ(heard.load(), 0) << "the listener of a caller gone run";
}

// A call made for a later run while an earlier run's call is on its way: the
// earlier call is cancelled and its answer is never shown as the later run's;
// the later run's own call is sent and its own answer shown. A post that cannot
// be made in time fails that run's call with the reason.
TEST_F(GrpcCallers, TaggedPostsNeverShowAnotherRunsAnswer) {
  AsyncCaller caller("tagged", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller.postFor(1, req("run1", -1), &reply, std::chrono::seconds(10)), QZV_OK);
  EXPECT_EQ(caller.stateFor(1), CALL_WAITING);
  EXPECT_EQ(caller.stateFor(2), CALL_IDLE);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; }));
  ASSERT_EQ(caller.postFor(2, req("run2", 100), &reply, std::chrono::seconds(10)), QZV_OK);
  EXPECT_EQ(caller.stateFor(1), CALL_IDLE);
  ASSERT_TRUE(test::waitUntil([&] { return caller.stateFor(2) != CALL_WAITING; }));
  EXPECT_EQ(caller.stateFor(2), CALL_RECEIVED);
  EXPECT_EQ(reply.text(), "echo run2");
  EXPECT_EQ(m_impl.calls.load(), 2);

  // The call of a run still on its way when the same run posts again, and no time to wait.
  ASSERT_EQ(caller.postFor(3, req("run3", -1), &reply, std::chrono::seconds(10)), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 3; }));
  EXPECT_EQ(caller.postFor(3, req("again"), &reply, std::chrono::milliseconds(0)), QZV_FAULT);
  EXPECT_EQ(caller.stateFor(3), CALL_FAILED);
  EXPECT_EQ(caller.failure(), "RPC by [tagged] not posted: the call before it is still on its way");
  EXPECT_EQ(caller.postRequest(req("untagged"), &reply), QZV_FAULT);
  EXPECT_EQ(caller.tryCancel(), QZV_OK);
  EXPECT_EQ(m_impl.calls.load(), 3);
}

// The outcome listener runs once each outcome is shown, for an answer and for a
// failure: a waiter it wakes finds the state, the reply and an idle caller.
TEST_F(GrpcCallers, TheOutcomeListenerRunsOnceTheOutcomeIsShown) {
  AsyncCaller caller("listened", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  struct Seen {
    std::int32_t state;
    bool idle;
    std::string text;
  };
  std::mutex m;
  std::vector<Seen> seen;
  caller.setOnOutcome([&] {
    std::lock_guard<std::mutex> lk(m);
    seen.push_back({caller.state(), caller.idle(), reply.text()});
  });
  struct Case {
    int code;
    std::int32_t state;
    const char* text;
  } const cases[] = {{0, CALL_RECEIVED, "echo a"}, {13, CALL_FAILED, ""}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].code);
    reply.Clear();
    ASSERT_EQ(caller.postFor(i + 1, req("a", 0, cases[i].code), &reply, std::chrono::milliseconds(0)), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] {
      std::lock_guard<std::mutex> lk(m);
      return seen.size() == i + 1;
    })) << "the listener run";
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(seen[i].state, cases[i].state);
    EXPECT_TRUE(seen[i].idle);
    EXPECT_EQ(seen[i].text, cases[i].text);
  }
}

// The completion of an earlier tag's call that comes after a later tag's post was
// refused (the earlier call, cancelled, still on its way when the post's patience
// ran out) leaves the later tag's failure and reason as they are: the later run
// sees its call failed, never idle (nothing would end a wait for an idle call).
TEST_F(GrpcCallers, AnEarlierCallsLateCompletionKeepsTheRefusalOfALaterTagsPost) {
  AsyncCaller caller("late", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller.postFor(1, req("run1", -1), &reply, std::chrono::seconds(10)), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; })) << "the server taking run 1's call";
  LoopHold::arm(caller.callInFlight());
  GrpcAsyncClientCQ::CompletionHook const before = GrpcAsyncClientCQ::setCompletionHook(&LoopHold::hook);
  // Run 1's call is cancelled; its completion is held on the loop past run 2's patience.
  EXPECT_EQ(caller.postFor(2, req("run2"), &reply, std::chrono::milliseconds(200)), QZV_FAULT);
  EXPECT_TRUE(LoopHold::waitReached(std::chrono::seconds(10))) << "the loop reaching run 1's completion";
  EXPECT_EQ(caller.stateFor(2), CALL_FAILED);
  LoopHold::release();
  (void)GrpcAsyncClientCQ::setCompletionHook(before);
  // The loop handles one completion at a time: once a later call's has been
  // handled, so has run 1's.
  AsyncCaller probe("probe", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply answer;
  ASSERT_EQ(probe.postRequest(req("probe"), &answer), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return probe.state() != CALL_WAITING; })) << "a later completion";
  EXPECT_EQ(caller.callInFlight(), nullptr);
  EXPECT_EQ(caller.stateFor(2), CALL_FAILED);
  EXPECT_EQ(caller.failure(), "RPC by [late] not posted: the call before it is still on its way");
  EXPECT_EQ(caller.stateFor(1), CALL_IDLE);
  EXPECT_EQ(m_impl.calls.load(), 2);  // run 1's and the probe's: run 2's was never sent
}

// From the detach of a call's record until its outcome is shown (the loop held
// there) the caller is not idle: a post at that moment would be refused, so a
// waiter that posts once the caller is idle waits for the outcome. Once the
// outcome is shown, the caller is idle and a post is made at once.
TEST_F(GrpcCallers, ACallerIsNotIdleBetweenTheDetachOfItsCallAndItsOutcome) {
  AsyncCaller caller("detached", m_holder.get(), &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerReply reply;
  ASSERT_EQ(caller.postFor(1, req("run1", -1), &reply, std::chrono::milliseconds(0)), QZV_OK);  // answered once cancelled
  ASSERT_TRUE(test::waitUntil([&] { return m_impl.calls.load() == 1; })) << "the server taking run 1's call";
  LoopHold::arm(caller.callInFlight());
  GrpcAsyncClientCQ::DetachHook const before = GrpcAsyncClientCQ::setDetachHook(&LoopHold::hook);
  EXPECT_EQ(caller.tryCancel(), QZV_OK);
  EXPECT_TRUE(LoopHold::waitReached(std::chrono::seconds(30))) << "the loop past the detach of run 1's call";
  EXPECT_EQ(caller.callInFlight(), nullptr);  // detached
  EXPECT_EQ(caller.stateFor(1), CALL_WAITING);
  EXPECT_FALSE(caller.idle());
  LoopHold::release();
  (void)GrpcAsyncClientCQ::setDetachHook(before);
  ASSERT_TRUE(test::waitUntil([&] { return caller.stateFor(1) != CALL_WAITING; })) << "run 1's outcome";
  EXPECT_TRUE(caller.idle());
  EXPECT_EQ(caller.postFor(2, req("run2"), &reply, std::chrono::milliseconds(0)), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return caller.stateFor(2) != CALL_WAITING; })) << "run 2's outcome";
  EXPECT_EQ(caller.stateFor(2), CALL_RECEIVED);
  EXPECT_EQ(reply.text(), "echo run2");
}
