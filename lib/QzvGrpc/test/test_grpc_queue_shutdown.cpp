#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "GrpcAsyncCaller.h"
#include "QzvGrpcCallerTest.grpc.pb.h"
#include "QzvGrpcServer.h"
#include "QzvPosixThread.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using Svc = qzvtest::CallerService;
using AsyncCaller =
    GrpcAsyncCaller<Svc, decltype(&Svc::Stub::PrepareAsyncCall), qzvtest::CallerRequest, qzvtest::CallerReply>;

namespace {

class EchoImpl final : public Svc::Service {
public:
  std::atomic<int> calls{0};
  grpc::Status Call(grpc::ServerContext*, qzvtest::CallerRequest const* req, qzvtest::CallerReply* reply) override {
    ++calls;
    reply->set_text("echo " + req->text());
    return grpc::Status::OK;
  }
};

// Shuts the process's completion queue down where a post has decided to start its
// call, as the scheduler's exit does at any moment.
void shutDownBeforeTheStart() { GrpcAsyncClientCQ::getInstance()->shutdownQueue(); }

// Checks one by one; the first that does not hold ends the process with its line.
#define CHILD_CHECK(cond)                                              \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      std::_Exit(1);                                                   \
    }                                                                  \
  } while (0)

// Runs in a process of its own: the completion queue is one per process and stays
// shut down.
void postThatMeetsAShutdown() {
  PosixThread::setRealtimeEnabled(false);
  const std::string addr = "127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  EchoImpl impl;
  QzvGrpcServer server;
  CHILD_CHECK(server.addListeningPort(addr) == QZV_OK);
  CHILD_CHECK(server.registerService(&impl) == QZV_OK);
  CHILD_CHECK(server.start(false) == QZV_OK);
  GrpcCallerService<Svc> holder(addr, 1 << 20);
  AsyncCaller caller("late", &holder, &Svc::Stub::PrepareAsyncCall);
  qzvtest::CallerRequest request;
  request.set_text("a");
  qzvtest::CallerReply reply;
  CHILD_CHECK(caller.postFor(1, request, &reply, std::chrono::seconds(10)) == QZV_OK);
  CHILD_CHECK(test::waitUntil([&] { return caller.stateFor(1) != CALL_WAITING; }));
  CHILD_CHECK(caller.stateFor(1) == CALL_RECEIVED);

  GrpcAsyncClientCQ::setStartHook(&shutDownBeforeTheStart);
  request.set_text("b");
  CHILD_CHECK(caller.postFor(2, request, &reply, std::chrono::seconds(10)) == QZV_FAULT);
  GrpcAsyncClientCQ::setStartHook(nullptr);
  CHILD_CHECK(GrpcAsyncClientCQ::getInstance()->isShutdown());
  CHILD_CHECK(caller.stateFor(2) == CALL_FAILED);
  CHILD_CHECK(caller.failure() == "RPC by [late] not posted: the completion queue is shut down");
  CHILD_CHECK(caller.callInFlight() == nullptr);
  // A later post meets the shut-down queue the same way.
  CHILD_CHECK(caller.postFor(3, request, &reply, std::chrono::seconds(10)) == QZV_FAULT);
  CHILD_CHECK(caller.stateFor(3) == CALL_FAILED);
  CHILD_CHECK(impl.calls.load() == 1);
  std::fprintf(stderr, "the post was refused with its reason\n");
  std::_Exit(0);  // the queue is gone for good: nothing in this process is torn down
}

// True once thread `tid` of this process sleeps in a futex wait (a lock it waits for).
bool waitsOnALock(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return static_cast<bool>(in >> nr) && nr == SYS_futex;
}

// Runs in a process of its own, as above. A shutdown asked for while a post starts
// its call (after the post found the queue open) waits until that start has ended.
void shutdownDuringAStart() {
  PosixThread::setRealtimeEnabled(false);
  GrpcAsyncClientCQ* const cq = GrpcAsyncClientCQ::getInstance();
  std::atomic<pid_t> shutterTid{0};
  std::atomic<bool> shutDown{false};
  std::thread shutter;
  bool openThroughoutTheStart = false;
  const bool started = cq->startIfOpen([&] {
    shutter = std::thread([&] {
      shutterTid.store(static_cast<pid_t>(::gettid()));
      cq->shutdownQueue();
      shutDown.store(true);
    });
    // The shutdown either waits for this start (on the queue's lock) or is done.
    CHILD_CHECK(test::waitUntil([&] {
      const pid_t tid = shutterTid.load();
      return shutDown.load() || (tid != 0 && waitsOnALock(tid));
    }));
    openThroughoutTheStart = !shutDown.load() && !cq->isShutdown();
  });
  shutter.join();
  CHILD_CHECK(started);
  CHILD_CHECK(openThroughoutTheStart);
  CHILD_CHECK(cq->isShutdown());
  bool ran = false;
  CHILD_CHECK(!cq->startIfOpen([&] { ran = true; }));
  CHILD_CHECK(!ran);
  std::fprintf(stderr, "the shutdown waited for the start\n");
  std::_Exit(0);
}

}  // namespace

// A shutdown of the completion queue that comes after a post has checked the queue
// and before it starts its call: the call fails with the reason and nothing is
// started on the shut-down queue (gRPC would end the process on it).
TEST(GrpcAsyncQueueShutdownDeathTest, PostThatMeetsAShutdownFailsItsCallWithTheReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(postThatMeetsAShutdown(), ::testing::ExitedWithCode(0), "the post was refused with its reason");
}

// A shutdown of the completion queue that comes while a post starts its call waits
// for that start: gRPC never sees an operation started on a shut-down queue.
TEST(GrpcAsyncQueueShutdownDeathTest, ShutdownDuringAStartWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shutdownDuringAStart(), ::testing::ExitedWithCode(0), "the shutdown waited for the start");
}
