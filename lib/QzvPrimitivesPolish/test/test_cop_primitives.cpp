// COPAdmit and PolishEdge: the force sensor they need, the force/motion ratio
// that yields while the tool turns, the work frame that turns towards the
// actual motion at most 0.02 degrees per cycle, and the contact force held
// while stroking on a plane of the simulated arm.
#include <gtest/gtest.h>

#include <cmath>

#include "CPrimitiveCOPAdmit.h"
#include "CPrimitivePolishEdge.h"
#include "PolishTestUtil.h"
#include "PtCycleAllocs.h"

namespace qzv::polishtest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

constexpr double k_deg = 0.017453292519943295;

template <class T>
std::unique_ptr<T> makeCop(PolishRig& rig, const ParamVector3d& dir, bool workFrame = true) {
  const bool edge = std::is_same_v<T, CPrimitivePolishEdge>;
  QzvTaskParams task = unifiedCfg(QzvTaskType::TASK_COPADMIT, "COPAdmitControl");
  task.linkName = "tcp";
  auto pt = rig.sim.make<T>(cptest::config(edge ? "POLISHEDGE" : "COPADMIT", copInputs(edge), {}, {task, cptest::postureCfg()}));
  setIn(*pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
  setIn(*pt, "copAxis", ParamVector6i(0, 0, 0, 0, 0, 0));
  setIn(*pt, "velDirInWorkFrame", dir);
  if (edge) setIn(*pt, "enableWorkFrame", workFrame);
  setIn(*pt, "goalWrench", ParamVector6d(0, 0, -10, 0, 0, 0));
  setIn(*pt, "goalCop", ParamVector3d(0, 0, 0));
  setIn(*pt, "trapezoidHeight", 0.02);
  setIn(*pt, "trapezoidSlope", 0.2);
  setIn(*pt, "trapezoidPeriod", 2.0);
  return pt;
}

TEST(COPAdmit, RefusedWithoutAForceSensor) {
  PolishRig noSensor(false);
  auto a = makeCop<CPrimitiveCOPAdmit>(noSensor, ParamVector3d(1, 0, 0));
  EXPECT_EQ(a->enter(noSensor.sim.states, &noSensor.sim.cmds), QZV_FAULT);
  auto b = makeCop<CPrimitivePolishEdge>(noSensor, ParamVector3d(1, 0, 0));
  EXPECT_EQ(b->enter(noSensor.sim.states, &noSensor.sim.cmds), QZV_FAULT);
}

TEST(COPAdmit, ForceMotionRatioYieldsWhileTheToolTurns) {
  PolishRig rig(true);
  auto pt = makeCop<CPrimitiveCOPAdmit>(rig, ParamVector3d(0, 0, 0));  // no stroke: no motion
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  const Eigen::Vector3d p0 = pt->m_desiredPos;
  rig.sim.obv.tcp_vel.setZero();
  rig.sim.obv.tcp_vel[5] = 3.0 * k_deg;  // turning at 3 deg/s
  int firstDrop = -1, zeroAt = -1;
  std::size_t allocs = 0;
  for (int k = 0; k < 1500; ++k) {
    const double before = pt->m_fmRatio;
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &allocs));
    if (firstDrop < 0 && pt->m_fmRatio < before) firstDrop = k;
    if (zeroAt < 0 && pt->m_fmRatio == 0.0) zeroAt = k;
  }
  EXPECT_EQ(allocs, 0u);
  EXPECT_NEAR(firstDrop, 100, 1);          // after 0.1 s of turning
  EXPECT_NEAR(zeroAt, 1100, 2);            // 1000 steps of 0.001 later
  EXPECT_EQ(pt->m_fmRatio, 0.0);
  EXPECT_EQ(pt->m_desiredPos, p0);         // no stroke direction: the goal stays
  // Turning slows below 2 deg/s: back to 1 in the first cycle whose filtered speed is below it.
  rig.sim.obv.tcp_vel[5] = 0.0;
  int back = -1;
  for (int k = 0; k < 500 && back < 0; ++k) {
    ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
    if (pt->m_angVel.norm() < CPrimitiveCOPAdmit::k_turnThreshold) {
      EXPECT_EQ(pt->m_fmRatio, 1.0);
      back = k;
    } else {
      EXPECT_EQ(pt->m_fmRatio, 0.0);
    }
  }
  EXPECT_GT(back, 0);
}

TEST(PolishEdge, WorkFrameTurnsTowardsTheActualMotion) {
  PolishRig rig(true);
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    auto pt = makeCop<CPrimitivePolishEdge>(rig, ParamVector3d(1, 0, 0), enabled);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    // The tool moves 10 degrees off the commanded direction, at 0.05 m/s.
    const Eigen::Matrix3d R = rig.sim.obv.tcp_pose.m_rot;
    rig.sim.obv.tcp_vel.setZero();
    rig.sim.obv.tcp_vel.head<3>() = 0.05 * (R * Eigen::AngleAxisd(10 * k_deg, Eigen::Vector3d::UnitZ()).toRotationMatrix().col(0));
    std::size_t allocs = 0;
    for (int k = 0; k < 800; ++k) {
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &allocs));
      const double angle = Eigen::AngleAxisd(pt->m_workFrameToTcp.m_rot).angle();
      if (!enabled) {
        EXPECT_EQ(angle, 0.0);
      } else if (k < 400) {
        // 0.02 degrees per cycle (the first cycle, at time 0, does not turn).
        EXPECT_NEAR(angle, k * CPrimitivePolishEdge::k_maxTurn, 1e-9) << k;
      }
    }
    EXPECT_EQ(allocs, 0u);
    if (enabled) {
      const double angle = Eigen::AngleAxisd(pt->m_workFrameToTcp.m_rot).angle();
      EXPECT_NEAR(angle, 10 * k_deg, 1e-9);  // the work frame now runs along the actual motion
      EXPECT_NEAR(pt->m_workFrameToTcp.m_rot(2, 2), 1.0, 1e-12);
    }
    // Below 0.01 m/s (a turning point of the stroke) nothing turns.
    rig.sim.obv.tcp_vel.head<3>() *= 0.1;
    const Eigen::Matrix3d held = pt->m_workFrameToTcp.m_rot;
    for (int k = 0; k < 200; ++k) ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_NEAR((pt->m_workFrameToTcp.m_rot - held).norm(), 0.0, 1e-12);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
  EXPECT_NEAR(CPrimitivePolishEdge::computeAngularDistance({1, 0, 0}, {1, 1, 0}), 45 * k_deg, 1e-12);
  EXPECT_NEAR(CPrimitivePolishEdge::computeAngularDistance({1, 0, 0}, {1, -1, 0}), -45 * k_deg, 1e-12);
}

TEST(COPAdmit, StrokesKeepTheirContactForceOnThePlane) {
  for (bool edge : {false, true}) {
    SCOPED_TRACE(edge ? "PolishEdge" : "COPAdmit");
    PolishRig rig(true);
    rig.sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
    std::unique_ptr<CPrimitiveBase> pt;
    if (edge) {
      pt = makeCop<CPrimitivePolishEdge>(rig, ParamVector3d(1, 0, 0), true);
    } else {
      pt = makeCop<CPrimitiveCOPAdmit>(rig, ParamVector3d(1, 0, 0));
    }
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    int samples = 0, inContact = 0;
    double sum = 0.0, travel = 0.0;
    for (int k = 0; k < 4000; ++k) {
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      if (k < 1500) continue;
      ++samples;
      const double f = rig.contactForce();
      sum += f;
      if (f > 1.0) ++inContact;
      travel = std::max(travel, (rig.sim.tcp().m_pos - rig.start.m_pos).norm());
    }
    EXPECT_EQ(inContact, samples);
    EXPECT_NEAR(sum / samples, 10.0, 2.0);
    EXPECT_GT(travel, 0.005);  // it strokes
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

}  // namespace
}  // namespace qzv::polishtest
