// Requests of an rpc reach the control thread through the mailbox and are
// answered by it; without a running cycle they are withdrawn and change nothing.
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "OperatorTestFixture.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// Runs cycles on a thread of its own until stopped (a stand-in for the control task).
struct CycleThread {
  explicit CycleThread(OperatorFixture* f, CRobot* r) : robot(r) {
    (void)f;
    worker = std::thread([this] {
      while (!stop.load()) {
        (void)robot->periodicPrimitiveTaskCore();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~CycleThread() {
    stop.store(true);
    worker.join();
  }
  CRobot* robot;
  std::atomic<bool> stop{false};
  std::thread worker;
};

}  // namespace

TEST_F(OperatorFixture, RpcRequestsAreCarriedOutByTheCycle) {
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && !pts->status().atHold; ++i) (void)cycles(1);
  ASSERT_TRUE(pts->status().atHold);
  cyclesDuringCalls = false;
  CycleThread control(this, robot.get());
  pb::uiConfirmInfoRequest q;
  q.set_confirm_info("CALI");
  pb::uiConfirmInfoResponse rep;
  ASSERT_TRUE(call(&Stub::setUIConfirmInfo, q, &rep).ok());
  EXPECT_TRUE(rep.result());
  std::string v;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  pb::stopPlanResponse stop;
  ASSERT_TRUE(call(&Stub::stopPlan, pb::stopPlanRequest(), &stop).ok());
  EXPECT_TRUE(stop.result());
  EXPECT_EQ(stop.error_message(), "no error");
  (void)v;
}

TEST_F(OperatorFixture, RpcRequestsWithoutACycleChangeNothingAndSaySo) {
  // No cycle runs: a request is withdrawn after its time-out and nothing is written.
  CPtSystem* pts = robot->getPtSystem();
  for (int i = 0; i < 300 && !pts->status().atHold; ++i) (void)cycles(1);
  cyclesDuringCalls = false;
  const std::string before = uiState("caliFSConfirm");
  pb::uiConfirmInfoRequest q;
  q.set_confirm_info("CALI_NEVER");
  pb::uiConfirmInfoResponse rep;
  ASSERT_TRUE(call(&Stub::setUIConfirmInfo, q, &rep).ok());
  EXPECT_FALSE(rep.result());
  ASSERT_EQ(cycles(3), 0);
  EXPECT_EQ(uiState("caliFSConfirm"), before);
}
