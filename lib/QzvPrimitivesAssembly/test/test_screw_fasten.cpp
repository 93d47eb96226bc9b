// Screw fastening: the soft start and the stop at the contact force, the
// reduced stiffness across the screw axis (clamped scale, chosen by the contact
// or by a named IO state, filtered), the latched IO states, input checks, a
// screw driven to the bottom of a hole on the simulated arm, and cycles that
// allocate nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "AssemblyTestUtil.h"
#include "CPrimitiveScrewFasten.h"
#include "CTaskLocalVariStiffImpedance.h"
#include "PtCycleAllocs.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using asmtest::HoleSim;
using asmtest::ScrewInputs;
using Vec6 = Eigen::Matrix<double, 6, 1>;

std::unique_ptr<CPrimitiveScrewFasten> enteredScrew(HoleSim& sim, const ScrewInputs& in, QzvSt expect = QZV_OK) {
  auto pt = sim.make<CPrimitiveScrewFasten>(asmtest::screwConfig());
  asmtest::setScrewInputs(*pt, in);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), expect);
  return pt;
}

/// The target's advance in one cycle of the primitive alone (the arm held).
double advanceOf(HoleSim& sim, CPrimitiveScrewFasten& pt) {
  const Eigen::Vector3d before = pt.m_targetFrame.m_pos;
  EXPECT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt.checkTermination(sim.states, &sim.cmds), QZV_OK);
  return (pt.m_targetFrame.m_pos - before).dot(pt.m_insertDir);
}

Vec6 v6(double a, double b, double c, double d, double e, double f) { return (Vec6() << a, b, c, d, e, f).finished(); }

TEST(ScrewFasten, ReducedStiffnessIsTheScaledCrossAxesOfTheConfiguredOne) {
  struct Case {
    const char* dir;
    double scale;
    Vec6 reduced;
  } cases[] = {{"Z", 0.5, v6(1000, 1000, 2000, 100, 100, 100)},
               {"-X", 0.5, v6(2000, 1000, 1000, 100, 100, 100)},
               {"Y", 0.05, v6(200, 2000, 200, 100, 100, 100)},  // 0.05 is used as 0.1
               {"Z", 2.0, v6(2000, 2000, 2000, 100, 100, 100)}};  // 2 as 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    HoleSim sim;
    ScrewInputs in;
    in.insertDir = c.dir;
    in.stiffnessScale = c.scale;
    auto pt = enteredScrew(sim, in);
    EXPECT_TRUE(pt->m_baseStiffness.isApprox(v6(2000, 2000, 2000, 100, 100, 100)));
    EXPECT_TRUE(pt->m_reducedStiffness.isApprox(c.reduced)) << pt->m_reducedStiffness.transpose();
    // At entry the task gets the configured stiffness in the TCP's axes.
    EXPECT_TRUE(pt->m_impedanceTask->m_taskParams.kp.isApprox(pt->m_baseStiffness));
    EXPECT_TRUE(pt->m_impedanceTask->m_localStiffnessRot.isApprox(sim.tcp().m_rot, 1e-12));
  }
}

TEST(ScrewFasten, SoftStartThenTheInsertVelocity) {
  HoleSim sim;
  auto pt = enteredScrew(sim, ScrewInputs{});  // 0.005 m/s
  for (int k = 0; k < 600; ++k) {
    const double t = pt->getTime();
    const double expected = 0.001 * std::min(0.05 * t * t, 0.005);
    ASSERT_NEAR(advanceOf(sim, *pt), expected, 1e-15) << k;
  }
  // Past sqrt(0.1) s the speed is the insert velocity.
  EXPECT_NEAR(advanceOf(sim, *pt), 5e-6, 1e-15);
}

TEST(ScrewFasten, StopsAtTheContactForceAndResumesAtTheSpeedOfItsElapsedTime) {
  HoleSim sim;
  auto pt = enteredScrew(sim, ScrewInputs{});  // limit 8 N
  for (int k = 0; k < 200; ++k) advanceOf(sim, *pt);
  EXPECT_FALSE(pt->m_reachedScrewHole);
  sim.obv.jnt_wrench_b << 0, 0, 8.0, 0, 0, 0;
  EXPECT_EQ(advanceOf(sim, *pt), 0.0);
  EXPECT_TRUE(pt->m_reachedScrewHole);
  EXPECT_TRUE(pt->m_contactFrame.m_pos.isApprox(sim.obv.tcp_pose.m_pos));
  for (int k = 0; k < 100; ++k) EXPECT_EQ(advanceOf(sim, *pt), 0.0);
  sim.obv.jnt_wrench_b << 0, 7.99, 0, 0, 0, 0;
  const double t = pt->getTime();
  EXPECT_NEAR(advanceOf(sim, *pt), 0.001 * 0.05 * t * t, 1e-15);
  EXPECT_TRUE(pt->m_reachedScrewHole);  // stays reached
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "reachedScrewHole"));
}

TEST(ScrewFasten, StiffnessDropsOnceTheHoleIsReachedWithoutAnIoState) {
  HoleSim sim;
  auto pt = enteredScrew(sim, ScrewInputs{});
  for (int k = 0; k < 50; ++k) advanceOf(sim, *pt);
  EXPECT_TRUE(pt->m_impedanceTask->m_taskParams.kp.isApprox(pt->m_baseStiffness));
  sim.obv.jnt_wrench_b << 0, 0, -9.0, 0, 0, 0;
  advanceOf(sim, *pt);
  sim.obv.jnt_wrench_b.setZero();
  for (int k = 0; k < 3000; ++k) advanceOf(sim, *pt);
  // Filtered towards the reduced stiffness (2 Hz, first order) and kept there.
  EXPECT_TRUE(pt->m_impedanceTask->m_taskParams.kp.isApprox(pt->m_reducedStiffness, 1e-6));
  const Eigen::VectorXd& kp = pt->m_impedanceTask->m_taskParams.kp;
  EXPECT_NEAR(kp[0], 1000.0, 1e-3);
  EXPECT_NEAR(kp[2], 2000.0, 1e-9);
}

TEST(ScrewFasten, NamedIoStatesDecideTheStiffnessAndLatch) {
  HoleSim sim;
  ParamSet sys;
  ASSERT_EQ(sys.addParams(ParamType::BOOL, "screwIn"), QZV_OK);
  ASSERT_EQ(sys.addParams(ParamType::BOOL, "screwDone"), QZV_OK);
  ParamSet gpio;
  ASSERT_EQ(gpio.addParams(ParamType::BOOL, "gpioIn3"), QZV_OK);
  bool v = false;
  ASSERT_EQ(sys.setData("screwIn", &v), QZV_OK);
  ASSERT_EQ(sys.setData("screwDone", &v), QZV_OK);
  ASSERT_EQ(gpio.setData("gpioIn3", &v), QZV_OK);
  sim.states.m_sysStates = &sys;
  sim.states.m_gpioStates = &gpio;
  ScrewInputs in;
  in.ioScrewInHole = "screwIn";
  in.ioFinish = "screwDone";
  in.ioScrewJam = "gpioIn3";
  auto pt = enteredScrew(sim, in);
  // The contact force alone does not reduce the stiffness when an IO state is named.
  sim.obv.jnt_wrench_b << 0, 0, -9.0, 0, 0, 0;
  for (int k = 0; k < 1000; ++k) advanceOf(sim, *pt);
  EXPECT_TRUE(pt->m_reachedScrewHole);
  EXPECT_TRUE(pt->m_impedanceTask->m_taskParams.kp.isApprox(pt->m_baseStiffness));
  v = true;
  ASSERT_EQ(sys.setData("screwIn", &v), QZV_OK);
  for (int k = 0; k < 3000; ++k) advanceOf(sim, *pt);
  EXPECT_NEAR(pt->m_impedanceTask->m_taskParams.kp[0], 1000.0, 1e-3);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "isScrewIn"));
  // Finished turns true and false again: it stays reported until the next entry; shown a cycle later.
  ASSERT_EQ(sys.setData("screwDone", &v), QZV_OK);
  advanceOf(sim, *pt);
  EXPECT_TRUE(pt->m_finished);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "isFinished"));
  bool f = false;
  ASSERT_EQ(sys.setData("screwDone", &f), QZV_OK);
  advanceOf(sim, *pt);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "isFinished"));
  // The jam signal comes from the IO states.
  ASSERT_EQ(gpio.setData("gpioIn3", &v), QZV_OK);
  advanceOf(sim, *pt);
  advanceOf(sim, *pt);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "isJammed"));
  // A new entry clears the latches.
  ASSERT_EQ(sys.setData("screwIn", &f), QZV_OK);
  ASSERT_EQ(gpio.setData("gpioIn3", &f), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.obv.jnt_wrench_b.setZero();
  advanceOf(sim, *pt);
  advanceOf(sim, *pt);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "isFinished"));
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "isJammed"));
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "reachedScrewHole"));
}

TEST(ScrewFasten, AnIoStateThatDoesNotExistFailsTheCycle) {
  HoleSim sim;
  ParamSet sys;
  sim.states.m_sysStates = &sys;
  ScrewInputs in;
  in.ioFinish = "noSuchSignal";
  auto pt = enteredScrew(sim, in);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the parameter [noSuchSignal]"));
}

TEST(ScrewFasten, RefusesInputsAndTasksItCannotUse) {
  {
    HoleSim sim;
    ScrewInputs in;
    in.insertDir = "z";
    test::clearLog();
    enteredScrew(sim, in, QZV_FAULT);
    EXPECT_TRUE(test::logContains("Undefiend insert direction!"));
  }
  {
    HoleSim sim;
    ScrewInputs in;
    in.insertVel = -0.001;
    test::clearLog();
    enteredScrew(sim, in, QZV_FAULT);
    EXPECT_TRUE(test::logContains("insertVel must be greater than 0"));
  }
  {
    HoleSim sim;
    PtConfigParams cfg = asmtest::screwConfig();
    cfg.m_taskParams[0].type = QzvTaskType::TASK_POS_ORI;
    CPrimitiveScrewFasten pt;
    EXPECT_EQ(pt.init(sim.keep(cfg), &sim.ctl, &sim.led), QZV_FAULT);
  }
}

TEST(ScrewFasten, DrivesTheScrewToTheBottomOfTheHoleOnTheArm) {
  HoleSim sim;
  sim.hole.depth = 0.008;
  sim.placeHole(Eigen::Vector3d::UnitZ(), -0.003, Eigen::Vector3d::Zero());  // 5 mm above the bottom
  ScrewInputs in;
  in.insertVel = 0.01;
  in.maxContactForce = 6.0;
  auto pt = enteredScrew(sim, in);
  int reachedAt = -1;
  for (int k = 0; k < 4000; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    if (reachedAt < 0 && asmtest::stateOf<bool>(*pt, "reachedScrewHole")) reachedAt = k;
  }
  ASSERT_GT(reachedAt, 0);
  EXPECT_EQ(sim.last.kind, holetest::HoleContact::Bottom);
  EXPECT_NEAR(sim.last.below, 0.008, 0.001);
  // Held against the bottom at about the force limit; the advance since contact is small.
  EXPECT_LT(sim.obv.jnt_wrench_b.head<3>().norm(), 20.0);
  EXPECT_LT(std::fabs(asmtest::stateOf<double>(*pt, "insertDis")), 0.002);
  EXPECT_NEAR(pt->m_impedanceTask->m_taskParams.kp[0], 1000.0, 1.0);
}

TEST(ScrewFastenAlloc, CyclesAllocateNothing) {
  HoleSim sim;
  ParamSet sys;
  ASSERT_EQ(sys.addParams(ParamType::BOOL, "screwIn"), QZV_OK);
  bool v = false;
  ASSERT_EQ(sys.setData("screwIn", &v), QZV_OK);
  sim.states.m_sysStates = &sys;
  ScrewInputs in;
  in.ioScrewInHole = "screwIn";
  in.ioFinish = "screwIn";
  auto pt = enteredScrew(sim, in);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 300; ++k) {
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &allocs));
    if (k == 150) {
      v = true;
      ASSERT_EQ(sys.setData("screwIn", &v), QZV_OK);
    }
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv
