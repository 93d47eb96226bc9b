// PBVSPIH on the simulated arm with a hole in a surface: the hand camera is
// servoed to the commanded pose, the peg approaches along the force axis until
// contact, a spiral finds the hole while the force along the axis is held, and
// the primitive ends after pushing for the given time once the peg has dropped
// in. The input refusals, the spiral, the dead band, the attenuation of
// commands against contact forces, the insertion threshold and the allocation
// count of a cycle.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>

#include "CPrimitivePBVSPIH.h"
#include "CTaskPosOri.h"
#include "PegHoleRig.h"
#include "PtCycleAllocs.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

struct PihTest : ::testing::Test {
  PegHoleRig rig;
  const QzvFrame cmdInObj = poseOf({0.0, 0.0, -0.25}, {0.0, 0.0, 0.0});
  QzvFrame obj;

  void SetUp() override { obj = rig.model().m_camPose * poseOf({0.02, -0.01, 0.28}, {0.0, 0.0, 0.05}); }

  std::unique_ptr<CPrimitivePBVSPIH> make() {
    auto extra = joined(k_pbvsInputs, k_detectCovInputs, InputList{{"waypointInObj", ParamType::POSE}}, k_pihInputs);
    auto pt = rig.make<CPrimitivePBVSPIH>(rig.config("PBVSPIH", extra));
    setPbvsInputs(*pt, cmdInObj);
    setDetectCovInputs(*pt);
    setInput(*pt, "waypointInObj", poseOf({0.0, 0.0, -0.27}, {0.0, 0.0, 0.0}));
    setPihInputs(*pt);
    return pt;
  }
  void detectFromHand() {
    QzvObjState s;
    s.m_objName = "tag";
    s.m_detectedTime = (rig.stamp += 0.02);
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose = rig.model().m_camPose.inverse() * obj;
    ASSERT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
  }
  QzvSt enter(CPrimitiveBase& pt) { return pt.enter(rig.sim.states, &rig.sim.cmds); }
  /// The camera pose (world) where the servo brings it.
  QzvFrame camGoal() const { return obj * cmdInObj; }
};

TEST_F(PihTest, ServoesThenFindsTheHoleWithTheSpiralInsertsAndEndsAfterPushing) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  // The surface 1 cm ahead of where the servo puts the peg, across the camera's optical axis,
  // the hole 2 mm aside of it: the spiral has to find it.
  const QzvFrame goal = camGoal();
  const Eigen::Vector3d axis = goal.m_rot.col(2);
  const Eigen::Vector3d tipAtGoal = (goal * pt->m_camToTcp).m_pos;
  rig.normal = -axis;
  rig.centre = tipAtGoal + 0.01 * axis + goal.m_rot * Eigen::Vector3d(0.0014, -0.0014, 0.0);
  rig.enabled = true;
  int forceCtrlAt = -1, contactAt = -1, doneAt = -1, endAt = -1;
  for (int k = 0; k < 30000 && endAt < 0; ++k) {
    if (k % 20 == 0) detectFromHand();
    ASSERT_EQ(rig.cycle(*pt), QZV_OK) << k;
    if (forceCtrlAt < 0 && pt->m_isForceCtrlActive) {
      forceCtrlAt = k;
      EXPECT_TRUE(pttest::stateFlag(*pt, "reachedTarget"));
      EXPECT_FALSE(pt->m_isPIHActive);
    }
    if (contactAt < 0 && pt->m_isPIHActive) {
      contactAt = k;
      // Contact: the dead-banded force along the axis beyond half the target.
      EXPECT_GT(-pt->m_extWrenchInCam(2), 5.0);
      double h = 0.0, rho = 0.0;
      rig.where(rig.tip(), &h, &rho);
      EXPECT_LT(std::abs(h), 1e-3);
      EXPECT_GT(rho, 0.0015);
    }
    if (doneAt < 0 && pt->m_isPIHDone) {
      doneAt = k;
      EXPECT_TRUE(rig.inHole);
      EXPECT_FALSE(pt->m_terminated);
    }
    if (pt->m_terminated) endAt = k;
  }
  ASSERT_GE(forceCtrlAt, 0);
  ASSERT_GT(contactAt, forceCtrlAt);
  ASSERT_GT(doneAt, contactAt);
  ASSERT_GE(endAt, 0);
  // The peg reached the hole only by the search: seconds of spiral around the first contact.
  EXPECT_GT(doneAt - contactAt, 1000);
  // Pushed for pushTime (0.2 s), counted from the cycle of the insertion on, then ended.
  EXPECT_EQ(endAt - doneAt, 199);
  EXPECT_GT(pt->m_pushTimer, 0.2);
  double h = 0.0, rho = 0.0;
  rig.where(rig.tip(), &h, &rho);
  EXPECT_LT(h, -0.002);
  EXPECT_LT(rho, rig.radius + 2e-4);
  // Ended: the primitive time stands still and the cycles command nothing new.
  const double t = pt->m_ptTime;
  const QzvFrame goalPose = pt->m_flangeTarget;
  for (int k = 0; k < 10; ++k) ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_ptTime, t);
  EXPECT_TRUE(pt->m_flangeTarget.isEqual(goalPose, 0.0, 0.0));
}

TEST_F(PihTest, InputsAreCheckedAtEntry) {
  struct Case {
    ParamVector6i axis;
    std::vector<double> params;
    const char* type;
    double period;
    const char* message;
  };
  const std::vector<double> ok{0.002, 0.0005};
  const Case cases[] = {
      {ParamVector6i(0, 0, 1, 0, 0, 0), ok, "SPIRAL", 2.0, nullptr},
      {ParamVector6i(0, -1, 0, 0, 0, 0), ok, "SPIRAL", 2.0, nullptr},
      {ParamVector6i(0, 0, 0, 0, 0, 0), ok, "SPIRAL", 2.0, "User shoul set at least one and only one force axis!"},
      {ParamVector6i(1, 1, 0, 0, 0, 0), ok, "SPIRAL", 2.0, "User shoul set at least one and only one force axis!"},
      {ParamVector6i(0, 0, 2, 0, 0, 0), ok, "SPIRAL", 2.0, "User shoul set at least one and only one force axis!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), ok, "ZIGZAG", 2.0, "PIH Type[ZIGZAG] is not supported!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), {0.002}, "SPIRAL", 2.0, "Trajectory parameter size is not right!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), {0.002, 0.0005, 1.0}, "SPIRAL", 2.0, "Trajectory parameter size is not right!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), {0.0, 0.0005}, "SPIRAL", 2.0, "Trajectory parameters should be larger than zero!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), {0.002, -0.0005}, "SPIRAL", 2.0,
       "Trajectory parameters should be larger than zero!"},
      {ParamVector6i(0, 0, 1, 0, 0, 0), ok, "SPIRAL", 0.0, "Trajectory parameters should be larger than zero!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message != nullptr ? c.message : "accepted");
    auto pt = make();
    setInput(*pt, "forceAxis", c.axis);
    setInput(*pt, "PIHTrajParams", c.params);
    setInput(*pt, "PIHType", std::string(c.type));
    setInput(*pt, "PIHTimePeriod", c.period);
    test::clearLog();
    if (c.message == nullptr) {
      EXPECT_EQ(enter(*pt), QZV_OK);
    } else {
      EXPECT_EQ(enter(*pt), QZV_FAULT);
      EXPECT_TRUE(test::logContains(c.message));
    }
  }
}

TEST(PIHTrajSpiral, RadiusRunsOutAndBackWhileTheAngleAdvances) {
  PIHTrajSpiral s;
  ASSERT_EQ(s.init({0.002, 0.0005, 2.0}, Eigen::Vector3d::UnitZ(), 0.001), QZV_OK);
  EXPECT_NEAR(s.m_radialVel, 0.001, 1e-15);
  EXPECT_NEAR(s.m_angularVel, 4.0 * M_PI, 1e-12);
  QzvFrame off;
  for (int k = 0; k < 500; ++k) ASSERT_EQ(s.run(off), QZV_OK);
  EXPECT_NEAR(off.m_pos.norm(), 0.0005, 1e-12);
  EXPECT_NEAR(std::atan2(off.m_pos.y(), off.m_pos.x()), std::remainder(4.0 * M_PI * 0.5, 2.0 * M_PI), 1e-9);
  EXPECT_EQ(off.m_pos.z(), 0.0);
  EXPECT_TRUE(off.m_rot.isIdentity());
  int steps = 500;
  while (s.m_reverseCount == 0 && steps < 3000) {
    ASSERT_EQ(s.run(off), QZV_OK);
    ++steps;
  }
  // After 2 s (within a step of rounding) the radius sits at the maximum and turns back.
  EXPECT_GE(steps, 2000);
  EXPECT_LE(steps, 2001);
  EXPECT_EQ(s.m_radius, 0.002);
  EXPECT_LT(s.m_radialVel, 0.0);
  ASSERT_EQ(s.run(off), QZV_OK);
  EXPECT_NEAR(s.m_radius, 0.002 - 0.000001, 1e-12);
  // Reset on the way back in: at the centre again, outwards, with time and turns cleared.
  PIHTrajSpiral back = s;
  back.reset();
  EXPECT_EQ(back.m_time, 0.0);
  EXPECT_EQ(back.m_reverseCount, 0);
  ASSERT_EQ(back.run(off), QZV_OK);
  EXPECT_NEAR(back.m_radius, 0.000001, 1e-15);
  EXPECT_EQ(back.m_reverseCount, 0);
  // Set up again (as every entry of the primitive does), the pattern starts as a new one: at the centre, outwards.
  ASSERT_EQ(s.init({0.002, 0.0005, 2.0}, Eigen::Vector3d::UnitZ(), 0.001), QZV_OK);
  PIHTrajSpiral fresh;
  ASSERT_EQ(fresh.init({0.002, 0.0005, 2.0}, Eigen::Vector3d::UnitZ(), 0.001), QZV_OK);
  QzvFrame freshOff;
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(s.run(off), QZV_OK);
    ASSERT_EQ(fresh.run(freshOff), QZV_OK);
    EXPECT_EQ(off.m_pos, freshOff.m_pos) << k;
  }
  // Another axis: the spiral lies in the plane perpendicular to it.
  PIHTrajSpiral x;
  ASSERT_EQ(x.init({0.002, 0.0005, 2.0}, Eigen::Vector3d::UnitX(), 0.001), QZV_OK);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(x.run(off), QZV_OK);
  EXPECT_NEAR(off.m_pos.x(), 0.0, 1e-15);
  EXPECT_NEAR(off.m_pos.norm(), 0.0003, 1e-12);
}

TEST_F(PihTest, DeadBandContactTestAndAttenuationOfCommandsAgainstContactForces) {
  auto pt = make();
  ParamVector6d wrench;
  wrench << 2.0, 2.0, 10.0, 0.5, 0.5, 0.5;
  setInput(*pt, "targetWrench", wrench);
  ASSERT_EQ(enter(*pt), QZV_OK);
  // The force axis has no dead band; the others have the target entries.
  EXPECT_EQ(pt->m_wrenchDeadband(2), 0.0);
  EXPECT_EQ(pt->m_wrenchDeadband(0), 2.0);
  const Eigen::Matrix3d rc = rig.model().m_camPose.m_rot;
  auto measure = [&](const Eigen::Vector3d& fCam) {
    rig.sim.obv.jnt_wrench_b << rc * fCam, Eigen::Vector3d::Zero();
    Vector6d w;
    EXPECT_EQ(pt->calcExtWrenchInCam(rig.sim.states, w), QZV_OK);
    return w;
  };
  Vector6d w = measure({1.5, -3.0, 0.0});
  EXPECT_NEAR(w(0), 0.0, 1e-12);
  EXPECT_NEAR(w(1), -1.0, 1e-12);
  // Contact only while force control runs, and beyond half the target force.
  EXPECT_FALSE(pt->m_isPIHActive);
  w = measure({0.0, 0.0, -6.0});
  EXPECT_FALSE(pt->m_isPIHActive);
  pt->m_isForceCtrlActive = true;
  pt->m_forceVel << 0.0, 0.0, 0.02, 0.0, 0.0, 0.0;
  (void)measure({0.0, 0.0, -4.99});
  EXPECT_FALSE(pt->m_isPIHActive);
  (void)measure({0.0, 0.0, -5.01});
  EXPECT_TRUE(pt->m_isPIHActive);
  EXPECT_TRUE(pt->m_forceVel.isZero());
  // During the search a lateral command against a measured force is cut by |f|/10.
  pt->m_camFrame = rig.model().m_camPose;
  struct Case {
    double force, expectScale;
  };
  for (const Case c : {Case{10.0, 0.0}, Case{12.0, 0.0}, Case{5.0, 0.5}, Case{-5.0, 1.0}}) {
    SCOPED_TRACE(c.force);
    pt->m_forceVel.setZero();
    pt->m_extWrenchInCam << c.force, 0.0, 0.0, 0.0, 0.0, 0.0;
    pt->m_targetVel << rc * Eigen::Vector3d(-0.01, 0.004, 0.03), Eigen::Vector3d::Zero();
    ASSERT_EQ(pt->PBVSForceIntegration(rig.sim.states), QZV_OK);
    const Eigen::Vector3d uc = rc.transpose() * pt->m_targetVel.head<3>();
    EXPECT_NEAR(uc.x(), -0.01 * c.expectScale, 1e-12);
    EXPECT_NEAR(uc.y(), 0.004, 1e-12);
    EXPECT_NEAR(uc.z(), 0.0, 1e-12);  // the force axis is left to force control
  }
}

TEST_F(PihTest, InsertionCountsOnlyBeyondTheThresholdAndANegativeAxisKeepsItsPushDirection) {
  auto pt = make();
  setInput(*pt, "forceAxis", ParamVector6i(0, 0, -1, 0, 0, 0));
  ASSERT_EQ(enter(*pt), QZV_OK);
  pt->m_isForceCtrlActive = true;
  pt->m_isPIHActive = true;
  pt->m_contactPose = QzvFrame();
  // Advance along -z of the contact frame: exactly the threshold is not yet inserted.
  for (const double adv : {0.002, 0.0020001}) {
    rig.sim.obv.camera_poses[0] = poseOf({0.0, 0.0, -adv}, {0.0, 0.0, 0.0});
    ASSERT_EQ(pt->PIHCheck(rig.sim.states), QZV_OK);
    EXPECT_EQ(pt->m_isPIHDone, adv > 0.002) << adv;
  }
  // After insertion the push along -z continues every cycle in the same direction.
  pt->m_extWrenchInCam.setZero();
  pt->m_forceVel.setZero();
  for (int k = 0; k < 10; ++k) {
    ASSERT_EQ(pt->forceControl(rig.sim.states), QZV_OK);
    EXPECT_LT(pt->m_forceVel(2), 0.0) << k;
    EXPECT_TRUE(pt->m_targetVel.isZero());
  }
}

TEST_F(PihTest, ACycleAllocatesNothingInAnyPhase) {
  auto pt = make();
  ASSERT_EQ(enter(*pt), QZV_OK);
  for (int k = 0; k < 100; ++k) {
    if (k % 20 == 0) detectFromHand();
    ASSERT_EQ(rig.cycle(*pt), QZV_OK);
  }
  std::size_t allocs = 0;
  auto run = [&](int n) {
    for (int k = 0; k < n; ++k) {
      if (k % 20 == 0) detectFromHand();
      // Under the cycle's report scope, as on the control thread: a report the wall clock
      // brings about (a detection older than the sync gap on a busy machine) is queued, not formatted.
      const CyclicReportScope cyclic;
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &allocs));
      ASSERT_EQ(rig.step(), QZV_OK);
      rig.refresh();
    }
  };
  run(100);  // visual approach
  pt->m_isForceCtrlActive = true;
  run(100);  // force approach
  pt->m_isPIHActive = true;
  pt->m_contactPose = rig.model().m_camPose;
  run(100);  // search
  pt->m_isPIHDone = true;
  pt->m_pushTime = 10.0;
  run(100);  // push
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::vstest
