// Cartesian multi-axis sine test on the simulated arm.
#include <gtest/gtest.h>

#include <cmath>

#include "CPrimitiveCartesianMultiDOFSineTest.h"
#include "PerfTestConfigs.h"
#include "PerfTestCycles.h"
#include "QzvAllocCounter.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
using Vec6 = ParamVector6d;
constexpr double k_pi = 3.14159265358979323846;
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct CsInputs {
  double period = 2.0;
  Vec6 amp = Vec6::Zero(), freq = Vec6::Constant(0.5), phase = Vec6::Zero(), offset = Vec6::Zero();
};

void setInputs(CPrimitiveBase& pt, const CsInputs& in) {
  setInput(pt, "testingPeriod", in.period);
  setInput(pt, "sineAmp", in.amp);
  setInput(pt, "sineFreq", in.freq);
  setInput(pt, "sinePhase", in.phase);
  setInput(pt, "sineOffset", in.offset);
  setInput(pt, "maxVel", 0.5);
  setInput(pt, "maxRotVel", 1.0);
  setInput(pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
}

// All zero: the target stays the entry pose and the flange goal the entry flange pose.
TEST(CartesianSineTest, ZeroSignalsHoldTheEntryPose) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianMultiDOFSineTest>(perftest::cartSineConfig());
  setInputs(*pt, CsInputs{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame f0 = sim.ctl.getDynamics()->m_tcpPose, flange0 = sim.ctl.getDynamics()->m_flangePose;
  ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_terminated; }, 6000));
  EXPECT_NEAR(pt->m_ptTime, CPrimitiveCartesianMultiDOFSineTest::k_leadInTime + 2.0, 0.0011);
  EXPECT_TRUE(pt->m_tcpTarget.isEqual(f0, 1e-12, 1e-12));
  EXPECT_TRUE(pt->m_flangeGoal.isEqual(flange0, 1e-9, 1e-9));
}

// Phase 90 degrees on x, amplitude 1 cm: the target starts at the entry pose
// (no jump), moves smoothly, and when the sine starts stands 1 cm along the
// start TCP frame's x axis; the TCP follows.
TEST(CartesianSineTest, StartsAtTheEntryPoseAndReachesTheSineSmoothly) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianMultiDOFSineTest>(perftest::cartSineConfig());
  CsInputs in;
  in.amp[0] = 0.01;
  in.phase[0] = 90.0;
  in.amp[5] = 5.0;
  in.freq[5] = 1.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame f0 = sim.ctl.getDynamics()->m_tcpPose;
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_LT((pt->m_tcpTarget.m_pos - f0.m_pos).norm(), 1e-9);
  Eigen::Vector3d last = pt->m_tcpTarget.m_pos;
  double maxStep = 0.0, maxRz = 0.0;
  while (pt->m_ptTime < CPrimitiveCartesianMultiDOFSineTest::k_leadInTime - 1e-9) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    maxStep = std::max(maxStep, (pt->m_tcpTarget.m_pos - last).norm());
    last = pt->m_tcpTarget.m_pos;
  }
  EXPECT_LT(maxStep, 2e-5);  // at most 2 cm/s of goal speed
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // first cycle of the sine
  const Eigen::Vector3d expected = f0.m_pos + 0.01 * f0.m_rot.col(0);
  EXPECT_LT((pt->m_tcpTarget.m_pos - expected).norm(), 1e-6);
  while (!pt->m_terminated) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    const Eigen::Matrix3d rel = f0.m_rot.transpose() * pt->m_tcpTarget.m_rot;
    maxRz = std::max(maxRz, std::abs(std::atan2(rel(1, 0), rel(0, 0))));
    // The angular velocity goal is the rate about the start frame's z, in base axes.
    auto* pose = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
    EXPECT_LT(pose->m_goalAngVel.cross(f0.m_rot.col(2)).norm(), 1e-9);
  }
  EXPECT_NEAR(maxRz, 5.0 * k_deg2rad, 1e-4);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - pt->m_tcpTarget.m_pos).norm(), 2e-3);
}

TEST(CartesianSineTest, PhaseRange) {
  for (double ph : {180.0, -180.0, -180.1, 180.5}) {
    PerfSim sim;
    auto pt = sim.make<CPrimitiveCartesianMultiDOFSineTest>(perftest::cartSineConfig());
    CsInputs in;
    in.phase[2] = ph;
    setInputs(*pt, in);
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds) == QZV_OK, std::abs(ph) <= 180.0) << ph;
  }
}

TEST(CartesianSineTest, CycleAllocatesNothing) {
  PerfSim sim;
  auto pt = sim.make<CPrimitiveCartesianMultiDOFSineTest>(perftest::cartSineConfig());
  CsInputs in;
  in.amp << 0.01, 0.01, 0.01, 2, 2, 2;
  in.period = 3.0;
  setInputs(*pt, in);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (double at : {0.5, 2.5}) {
    while (pt->m_ptTime < at) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(perftest::countCycleAllocations(sim, *pt, 200, &n));
    EXPECT_EQ(n, 0u) << at;
  }
}

}  // namespace
}  // namespace qzv
