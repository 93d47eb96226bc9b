// The translational peg-in-hole check: its verdict in free space (the range
// ends the first move) and with the peg in a hole with clearance (a wall in all
// four directions), its thresholds (equal force does not switch, equal travel
// ends a move), travel counted from the entry pose, the hold in step mode, the
// output, and cycles that allocate nothing.
#include <gtest/gtest.h>

#include "AssemblyTestUtil.h"
#include "CPrimitivePihCheckTran.h"
#include "CTaskUnifiedMotionForce.h"
#include "PtCycleAllocs.h"
#include "QzvCoordinate.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using asmtest::HoleSim;
using Job = CPrimitivePihCheckTran::JobType;

std::unique_ptr<CPrimitivePihCheckTran> enteredCheck(HoleSim& sim, double range = 0.005, double vel = 0.01,
                                                     double force = 5.0) {
  auto pt = sim.make<CPrimitivePihCheckTran>(asmtest::pihCheckConfig());
  asmtest::setPihInputs(*pt, range, vel, force);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  return pt;
}

int runUntilDone(HoleSim& sim, CPrimitivePihCheckTran& pt, int limit = 5000) {
  for (int k = 0; k < limit; ++k) {
    if (pt.m_terminated) return k;
    EXPECT_EQ(sim.cycle(pt), QZV_OK);
  }
  return -1;
}

TEST(PihCheckTran, FreeSpaceTheFirstMoveRunsOutOfRangeAndThePegIsNotInTheHole) {
  HoleSim sim;
  test::clearLog();
  auto pt = enteredCheck(sim);
  // The check runs under motion control on every axis.
  EXPECT_EQ(pt->m_taskUnified->m_forceAxis, CTaskUnifiedMotionForce::Vector6i::Zero());
  EXPECT_DOUBLE_EQ(pt->m_stepLength, 1e-5);
  const int cycles = runUntilDone(sim, *pt);
  ASSERT_GT(cycles, 0);
  EXPECT_GT(cycles, 480);  // 5 mm at 10 um per tick, the arm a few ticks behind
  EXPECT_LT(cycles, 700);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "pegIsInHole"));
  EXPECT_TRUE(test::logContains("job JT_CENTER_UP search range"));
  EXPECT_TRUE(test::logContains("jumping to JT_OVER, peg is NOT in the hole"));
  EXPECT_TRUE(test::logContains("check done, pegIsInHole? false"));
  // The TCP went along the search axis (TCP x), about the range.
  const Eigen::Vector3d moved = pt->m_startFrame.m_rot.transpose() * (sim.tcp().m_pos - pt->m_startFrame.m_pos);
  EXPECT_NEAR(moved.x(), 0.005, 0.0005);
  EXPECT_NEAR(moved.y(), 0.0, 0.0005);
  // At exit the entry pose is the output.
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  QzvCoordinate init;
  ASSERT_EQ(pt->m_outputParams.getData("initTcpPose", &init), QZV_OK);
  EXPECT_EQ(init.coordType, CoordinateType::WORLD);
  EXPECT_EQ(init.coordRef, "WORLD_ORIGIN");
  EXPECT_TRUE(init.frame.m_pos.isApprox(pt->m_startFrame.m_pos));
}

TEST(PihCheckTran, PegInAHoleWithClearanceMeetsAWallInAllFourDirections) {
  HoleSim sim;
  sim.hole.radius = 0.006;  // 2 mm clearance around the 4 mm peg
  sim.placeHole(Eigen::Vector3d::UnitZ(), -0.005, Eigen::Vector3d::Zero());  // the tip 5 mm down the hole
  test::clearLog();
  auto pt = enteredCheck(sim);
  const int cycles = runUntilDone(sim, *pt);
  ASSERT_GT(cycles, 0);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "pegIsInHole"));
  EXPECT_TRUE(test::logContains("job JT_CENTER_UP search force"));
  EXPECT_TRUE(test::logContains("switching to job JT_UP_DOWN"));
  EXPECT_TRUE(test::logContains("switching to job JT_DOWN_LEFT"));
  EXPECT_TRUE(test::logContains("switching to job JT_LEFT_RIGHT"));
  EXPECT_TRUE(test::logContains("switching to JT_OVER, peg is in the hole"));
  EXPECT_FALSE(test::logContains("peg is NOT in the hole"));
  EXPECT_TRUE(test::logContains("check done, pegIsInHole? true"));
  // The peg stayed in its hole.
  EXPECT_LT(sim.last.offAxis, sim.hole.radius - sim.peg.radius + 0.001);
}

TEST(PihCheckTran, DownMoveCountsItsTravelFromTheEntryPose) {
  HoleSim sim;
  sim.hole.radius = 0.012;
  // The +x wall 1 mm from the peg, the -x wall far beyond the range.
  sim.placeHole(Eigen::Vector3d::UnitZ(), -0.005, sim.tcp().m_rot * Eigen::Vector3d(-0.007, 0.0, 0.0));
  test::clearLog();
  auto pt = enteredCheck(sim);
  ASSERT_GT(runUntilDone(sim, *pt), 0);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "pegIsInHole"));
  EXPECT_TRUE(test::logContains("switching to job JT_UP_DOWN"));
  EXPECT_TRUE(test::logContains("job JT_UP_DOWN search range"));
  const Eigen::Vector3d moved = pt->m_startFrame.m_rot.transpose() * (sim.tcp().m_pos - pt->m_startFrame.m_pos);
  EXPECT_NEAR(moved.x(), -0.005, 0.0006);  // 5 mm below the entry pose, about 6 mm from the wall
}

TEST(PihCheckTran, ThresholdsAreStrict) {
  HoleSim sim;
  auto pt = enteredCheck(sim);
  // Resistance against the move along +search axis (TCP x) exactly at the search force: no switch.
  sim.obv.ext_wrench << -5.0, 0, 0, 0, 0, 0;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_job, Job::JT_CENTER_UP);
  EXPECT_EQ(pt->m_stepCount, 1u);
  sim.obv.ext_wrench[0] = -5.01;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_job, Job::JT_UP_DOWN);
  EXPECT_EQ(pt->m_stepCount, 0u);
  // A travel equal to the range ends the move: with range 0 the first tick does.
  HoleSim sim2;
  auto zero = enteredCheck(sim2, 0.0);
  ASSERT_EQ(zero->execute(sim2.states, &sim2.cmds), QZV_OK);
  EXPECT_EQ(zero->m_job, Job::JT_OVER);
  ASSERT_EQ(zero->checkTermination(sim2.states, &sim2.cmds), QZV_OK);
  EXPECT_TRUE(zero->m_terminated);
  EXPECT_FALSE(asmtest::stateOf<bool>(*zero, "pegIsInHole"));
}

TEST(PihCheckTran, MovesKeepTheOrientationOfTheirStart) {
  HoleSim sim;
  auto pt = enteredCheck(sim);
  // The arm turned a little before the switch: the next move keeps that orientation.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  sim.obv.ext_wrench << -6.0, 0, 0, 0, 0, 0;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_job, Job::JT_UP_DOWN);
  const QzvFrame atSwitch = sim.tcp();
  sim.obv.ext_wrench.setZero();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(sim.ctl.m_targetPose.m_rot.isApprox(atSwitch.m_rot, 1e-12));
  // 4 ticks of 10 um along -x from where the move began.
  const Eigen::Vector3d d = atSwitch.m_rot.transpose() * (sim.ctl.m_targetPose.m_pos - atSwitch.m_pos);
  EXPECT_NEAR(d.x(), -4e-5, 1e-12);
}

TEST(PihCheckTran, StepModeHoldsTheArmOnceTerminated) {
  HoleSim sim;
  bool stepping = true;
  sim.states.m_steppingMode = &stepping;
  auto pt = enteredCheck(sim, 0.0);
  test::clearLog();
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // the range ends the check
  ASSERT_TRUE(pt->m_terminated);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_holdApplied);
  EXPECT_EQ(test::logCount("pt terminated in step mode"), 1);
  EXPECT_EQ(sim.ctl.m_desiredTcpWrench, Vector6d::Zero());
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(test::logCount("pt terminated in step mode"), 1);
}

TEST(PihCheckTran, RefusesAxesItCannotUse) {
  struct Case {
    ParamVector3d contact, search;
    const char* message;
  } cases[] = {{ParamVector3d(0, 0, 0), ParamVector3d(1, 0, 0), "contact axis must not be a zero vector"},
               {ParamVector3d(0, 1, 1), ParamVector3d(1, 0, 0), "contact axis has to be one of TCP's principal axes"},
               {ParamVector3d(0, 0, 1), ParamVector3d(0, 0, 0), "search axis must not be a zero vector"},
               {ParamVector3d(0, 0, 1), ParamVector3d(1, 0, 0.1), "search axis has to be perpendicular to contact axis"}};
  for (const Case& c : cases) {
    HoleSim sim;
    auto pt = sim.make<CPrimitivePihCheckTran>(asmtest::pihCheckConfig());
    asmtest::setPihInputs(*pt);
    asmtest::setIn(*pt, "contactAxis", c.contact);
    asmtest::setIn(*pt, "searchAxis", c.search);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

TEST(PihCheckTranAlloc, MovingCyclesAllocateNothing) {
  HoleSim sim;
  auto pt = enteredCheck(sim, 0.01);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 300; ++k) {
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &allocs));
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv
