// The cyclic job on the arm bus allocates nothing in steady state.
#include <gtest/gtest.h>

#include "EcTestUtil.h"
#include "QzvAllocCounter.h"

using namespace ectest;

TEST_F(ArmBus, CyclicJobAllocatesNothingInSteadyState) {
  ToOp();
  // With the cycle thread stopped, only this thread runs the jobs being counted.
  runner_.Stop();
  auto cycle = [] {
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
    (void)ecatGetProcessImageInputPtr();
    (void)ecatGetMasterState();
  };
  cycle();  // warm-up
  // Injected after the warm-up, so that handling lost frames also falls within the counted cycles.
  EcSimInjectFrameLoss(2);
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 200; ++i) cycle();
  EXPECT_EQ(counter.count(), 0u);
  // TearDown requests INIT and expects the cycle thread to be running.
  runner_.Start(200);
}
