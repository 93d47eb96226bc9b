// Contact and touch on the simulated arm (controller, forward dynamics, a
// stiff plane pushing back through the TCP Jacobian): the speed ramp and the
// fine approach speeds, the force threshold, the direction in TCP axes, the
// sensor path of the contact force (set directly: it checks the strict
// threshold), the touch-dwell-retreat sequence, the failing entries and the
// allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveContact.h"
#include "CPrimitiveTouch.h"
#include "CTaskPosOri.h"
#include "ContactTestRig.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"

namespace qzv::cptest {
namespace {

PtConfigParams contactConfig(QzvTaskType poseType = QzvTaskType::TASK_POS_ORI) {
  return config("CONTACT",
                {{"contactVel", ParamType::DOUBLE},
                 {"movingDir", ParamType::VEC_3d},
                 {"coord", ParamType::STRING},
                 {"maxContactForce", ParamType::DOUBLE},
                 {"fineContactMode", ParamType::BOOL}},
                {{"curContactForce", ParamType::DOUBLE}, {"insertDis", ParamType::DOUBLE}},
                {taskCfg("PosOriControl", poseType, 2000.0, 90.0), postureCfg()});
}

void setContact(CPrimitiveBase& p, double vel, Eigen::Vector3d dir, const std::string& coord, double force, bool fine) {
  setIn(p, "contactVel", vel);
  setIn(p, "movingDir", dir);
  setIn(p, "coord", coord);
  setIn(p, "maxContactForce", force);
  setIn(p, "fineContactMode", fine);
}

TEST(ContactPrimitive, SpeedRampsAtPointTwoMetresPerSecondSquaredToTheSearchSpeed) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveContact>(contactConfig());
  setContact(*pt, 0.05, Eigen::Vector3d(0, 0, -1), "base", 20.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  double prev = 0.0;
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    const double dis = stateOf<double>(*pt, "insertDis");
    const double speed = (dis - prev) / 0.001;
    prev = dis;
    const double t = 0.001 * k;  // primitive time of this cycle's execute
    if (k == 100) {
      EXPECT_NEAR(speed, 0.02, 1e-9);
    }
    if (k >= 250) {
      EXPECT_NEAR(speed, 0.05, 1e-9);
    }
    ASSERT_NEAR(speed, std::min(0.05, 0.2 * t), 1e-9) << k;
  }
  // The arm follows the target down.
  EXPECT_NEAR((sim.tcp().m_pos - pt->m_startPose.m_pos).z(), -prev, 5e-3);
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_EQ(sim.led.m_ledStatus, static_cast<int32_t>(LEDStatus::ExternalTorque));
}

TEST(ContactPrimitive, FineApproachSpeedFollowsModeAndThreshold) {
  struct Case {
    bool fine;
    double force;
    double speed;
  } cases[] = {{false, 3.0, 0.03}, {true, 3.0, 0.002}, {true, 4.99, 0.002}, {true, 5.0, 0.005},
               {true, -8.0, 0.005}, {true, 9.99, 0.005}, {true, 10.0, 0.01}, {true, 50.0, 0.01}};
  for (const Case& c : cases) {
    ContactSim sim;
    auto pt = sim.make<CPrimitiveContact>(contactConfig());
    setContact(*pt, 0.03, Eigen::Vector3d(0, 0, -1), "base", c.force, c.fine);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_DOUBLE_EQ(pt->m_fineContactVel, c.speed) << c.fine << " " << c.force;
    EXPECT_DOUBLE_EQ(pt->m_maxContactForce, std::fabs(c.force));
  }
}

TEST(ContactPrimitive, StopsOnAStiffPlaneAtTheForceThresholdAfterAFineApproach) {
  ContactSim sim;
  const Eigen::Vector3d start = sim.tcp().m_pos;
  sim.surface.kind = Surface::Plane;
  sim.surface.point = start - Eigen::Vector3d(0, 0, 0.01);
  sim.surface.stiffness = 2000.0;  // a compliant surface: the force rises over several cycles
  sim.surface.damping = 0.0;
  auto pt = sim.make<CPrimitiveContact>(contactConfig());
  setContact(*pt, 0.02, Eigen::Vector3d(0, 0, -3), "base", 8.0, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  int k = 0;
  double speedAfterContact = -1.0, before = 0.0;
  for (; k < 5000 && !pt->m_terminated; ++k) {
    const bool detected = pt->m_contactDetected;
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    const double now = stateOf<double>(*pt, "insertDis");
    if (detected && !pt->m_terminated) speedAfterContact = (now - before) / 0.001;
    before = now;
  }
  ASSERT_TRUE(pt->m_terminated);
  EXPECT_TRUE(pt->m_contactDetected);
  EXPECT_NEAR(speedAfterContact, 0.005, 1e-9);
  EXPECT_GT(stateOf<double>(*pt, "curContactForce"), 8.0);
  // The tool stands pressed into the compliant plane.
  EXPECT_LT(sim.tcp().m_pos.z(), sim.surface.point.z());
  EXPECT_GT(sim.tcp().m_pos.z(), sim.surface.point.z() - 0.01);
  // Once terminated the target stays.
  const Eigen::Vector3d target = pt->m_targetPose.m_pos;
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_targetPose.m_pos, target);
}

TEST(ContactPrimitive, DirectionInTcpAxesAndZeroDirection) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveContact>(contactConfig());
  setContact(*pt, 0.05, Eigen::Vector3d(0, 0, 2), "tcp", 20.0, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT((pt->m_movingDir - sim.tcp().m_rot.col(2)).norm(), 1e-12);

  auto still = sim.make<CPrimitiveContact>(contactConfig());
  setContact(*still, 0.05, Eigen::Vector3d::Zero(), "base", 20.0, false);
  ASSERT_EQ(still->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Vector3d target = still->m_targetPose.m_pos;
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*still), QZV_OK);
  EXPECT_EQ(still->m_targetPose.m_pos, target);
  EXPECT_EQ(stateOf<double>(*still, "insertDis"), 0.0);
  EXPECT_FALSE(still->m_terminated);
}

TEST(ContactPrimitive, DetectionAndThresholdAreStrictAndTheSensorPathIsRotated) {
  for (bool sensor : {false, true}) {
    ContactSim sim(sensor);
    auto pt = sim.make<CPrimitiveContact>(contactConfig());
    setContact(*pt, 0.05, Eigen::Vector3d(0, 0, -1), "base", 3.0, true);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    const Eigen::Matrix3d R = sim.ctl.getDynamics()->m_flangePose.m_rot;
    auto apply = [&](const Eigen::Vector3d& fBase) {
      sim.obv.jnt_wrench_b.setZero();
      sim.obv.ext_wrench_a.setZero();
      if (sensor) {
        sim.obv.ext_wrench_a.head<3>() = R.transpose() * fBase;
        sim.obv.jnt_wrench_b.head<3>() = Eigen::Vector3d(100, 100, 100);  // must be ignored
      } else {
        sim.obv.jnt_wrench_b.head<3>() = fBase;
      }
    };
    // The joint path takes the force as given, so it sees the exact values at
    // the thresholds; the sensor path turns it into the flange axes and back,
    // whose last bit must not decide: there the values lie a hair below.
    const double atThreshold = sensor ? 1.0 - 1e-12 : 1.0;
    apply(Eigen::Vector3d(0, -1.5 * atThreshold, 0));
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_FALSE(pt->m_contactDetected) << sensor;
    apply(Eigen::Vector3d(0, -1.51, 0));
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(pt->m_contactDetected) << sensor;
    apply(Eigen::Vector3d(0, 3.0 * atThreshold, 0));  // equal to the threshold: not above it
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_FALSE(pt->m_terminated);
    EXPECT_NEAR(stateOf<double>(*pt, "curContactForce"), 3.0, 1e-9);
    apply(Eigen::Vector3d(0, 3.0, 0.1));
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(pt->m_terminated) << sensor;
  }
}

TEST(ContactPrimitive, EntryFailsWithoutTheTasksItNeeds) {
  ContactSim sim;
  PtConfigParams noPose = contactConfig();
  noPose.m_taskParams.erase(noPose.m_taskParams.begin());
  PtConfigParams wrongClass = contactConfig(QzvTaskType::TASK_HYBRIDCTRL);
  wrongClass.m_taskParams[0].type = QzvTaskType::TASK_ORI;
  wrongClass.m_taskParams[0].dof = 3;
  wrongClass.m_taskParams[0].kp = Eigen::VectorXd::Constant(3, 100.0);
  wrongClass.m_taskParams[0].kv = Eigen::VectorXd::Constant(3, 20.0);
  wrongClass.m_taskParams[0].ki = Eigen::VectorXd::Zero(3);
  wrongClass.m_taskParams[0].maxIForce = Eigen::VectorXd::Zero(3);
  PtConfigParams noPosture = contactConfig();
  noPosture.m_taskParams.pop_back();
  for (const PtConfigParams* c : {&noPose, &wrongClass, &noPosture}) {
    auto pt = sim.make<CPrimitiveContact>(*c);
    setContact(*pt, 0.05, Eigen::Vector3d(0, 0, -1), "base", 3.0, true);
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  }
  // A missing input fails the entry too.
  auto pt = sim.make<CPrimitiveContact>(contactConfig());
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

QzvTaskParams weakPosture() {
  QzvTaskParams p = postureCfg();
  p.kp = Eigen::VectorXd::Constant(7, 5.0);
  p.kv = Eigen::VectorXd::Constant(7, 5.0);
  return p;
}

PtConfigParams touchConfig() {
  return config("TOUCH",
                {{"contactVel", ParamType::DOUBLE},
                 {"movingDir", ParamType::VEC_3d},
                 {"coord", ParamType::STRING},
                 {"maxContactForce", ParamType::DOUBLE},
                 {"touchTime", ParamType::DOUBLE},
                 {"retractDis", ParamType::DOUBLE}},
                {{"isTouched", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE, 3000.0, 1.0), weakPosture()});
}

void setTouch(CPrimitiveBase& p, double vel, double force, double dwell, double retract) {
  setIn(p, "contactVel", vel);
  setIn(p, "movingDir", Eigen::Vector3d(0, 0, -1));
  setIn(p, "coord", std::string("base"));
  setIn(p, "maxContactForce", force);
  setIn(p, "touchTime", dwell);
  setIn(p, "retractDis", retract);
}

TEST(TouchPrimitive, TouchesDwellsAndRetreatsFromAPlaneOnTheArm) {
  // The arm under the impedance task goes down onto a stiff plane 8 mm below
  // the TCP; the plane pushes back through the TCP Jacobian.
  ContactSim sim;
  const Eigen::Vector3d start = sim.tcp().m_pos;
  sim.surface.kind = Surface::Plane;
  sim.surface.point = start - Eigen::Vector3d(0, 0, 0.008);
  auto pt = sim.make<CPrimitiveTouch>(touchConfig());
  setTouch(*pt, 0.03, 5.0, 0.2, 0.01);
  QzvCartCmdData cartCmd;
  sim.cmds.m_cartCmdData = &cartCmd;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  int touchedAt = -1, retreatAt = -1, k = 0;
  double maxVel = 0.0, maxForce = 0.0, maxLag = 0.0, dwellDrift = 0.0;
  Eigen::Vector3d dwellTarget = Eigen::Vector3d::Zero();
  for (; k < 8000 && !pt->m_terminated; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    if (!pt->m_terminated) { ASSERT_EQ(cartCmd.tcpPose.m_pos, pt->m_targetPose.m_pos) << "the commanded TCP pose, " << k; }
    if (touchedAt < 0 && pt->m_touched) {
      touchedAt = k;
      dwellTarget = pt->m_targetPose.m_pos;
    }
    if (retreatAt < 0 && pt->m_retreating) retreatAt = k;
    if (pt->m_touched && !pt->m_retreating) {
      // The target holds still during the dwell and is the controller's desired pose.
      EXPECT_EQ(pt->m_targetPose.m_pos, dwellTarget) << k;
      EXPECT_EQ(sim.ctl.m_desiredTcpPose.m_pos, pt->m_targetPose.m_pos);
      dwellDrift = std::max(dwellDrift, (sim.tcp().m_pos - pt->m_touchPose.m_pos).norm());
    }
    if (!pt->m_touched) maxLag = std::max(maxLag, (sim.tcp().m_pos - pt->m_targetPose.m_pos).norm());
    maxVel = std::max(maxVel, pt->m_curVel);
    maxForce = std::max(maxForce, sim.wrench.head<3>().norm());
  }
  ASSERT_TRUE(pt->m_terminated);
  ASSERT_GT(touchedAt, 0);
  EXPECT_TRUE(stateOf<bool>(*pt, "isTouched"));
  EXPECT_DOUBLE_EQ(maxVel, 0.03);
  // The arm follows the approach closely: the touch comes near the plane.
  EXPECT_LT(maxLag, 2e-3);
  EXPECT_GT(maxForce, 5.0);
  // The dwell lasts the touch time (200 cycles); the touch pose is the measured
  // TCP pose, pressed a little into the plane.
  EXPECT_EQ(retreatAt - touchedAt, 200);
  EXPECT_LT(pt->m_touchPose.m_pos.z(), sim.surface.point.z());
  EXPECT_GT(pt->m_touchPose.m_pos.z(), sim.surface.point.z() - 2e-3);
  EXPECT_LT(dwellDrift, 1e-3);
  // The retreat ends one step beyond the retreat distance; the arm has left the plane.
  const double dist = (pt->m_targetPose.m_pos - pt->m_touchPose.m_pos).norm();
  EXPECT_GT(dist, 0.01);
  EXPECT_LT(dist, 0.01 + 0.03 * 0.001 + 1e-12);
  EXPECT_NEAR(stateOf<double>(*pt, "insertDis"), (start - pt->m_targetPose.m_pos).z(), 1e-12);
  EXPECT_NEAR((sim.tcp().m_pos - pt->m_targetPose.m_pos).norm(), 0.0, 2e-3);
  EXPECT_GT(sim.tcp().m_pos.z(), sim.surface.point.z() + 5e-3);
  EXPECT_EQ(sim.wrench.norm(), 0.0);
}

TEST(TouchPrimitive, WithoutADwellTheRetreatEndsBeyondTheStartOnTheFarSide) {
  // A zero dwell never refreshes the touch pose: it keeps the entry pose, so
  // the arm retreats until the target is the retreat distance above the start.
  ContactSim sim;
  const Eigen::Vector3d start = sim.tcp().m_pos;
  sim.surface.kind = Surface::Plane;
  sim.surface.point = start - Eigen::Vector3d(0, 0, 0.004);
  auto pt = sim.make<CPrimitiveTouch>(touchConfig());
  setTouch(*pt, 0.03, 5.0, 0.0, 0.006);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  int k = 0;
  for (; k < 8000 && !pt->m_terminated; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  ASSERT_TRUE(pt->m_terminated);
  EXPECT_TRUE(pt->m_touched);
  EXPECT_LT((pt->m_touchPose.m_pos - start).norm(), 1e-9);
  EXPECT_GT(pt->m_targetPose.m_pos.z(), start.z() + 0.006);
  EXPECT_LT(pt->m_targetPose.m_pos.z(), start.z() + 0.006 + 0.03 * 0.001 + 1e-12);
  EXPECT_NEAR(sim.tcp().m_pos.z(), pt->m_targetPose.m_pos.z(), 2e-3);
}

TEST(TouchPrimitive, WithoutContactItKeepsApproachingAndReportsNoTouch) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveTouch>(touchConfig());
  setTouch(*pt, 0.02, 5.0, 0.0, 0.01);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(stateOf<bool>(*pt, "isTouched"));
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_DOUBLE_EQ(pt->m_curVel, 0.02);
  EXPECT_GT(stateOf<double>(*pt, "insertDis"), 0.003);
  // The wrong task class fails the entry.
  PtConfigParams wrong = touchConfig();
  wrong.m_taskParams[0].type = QzvTaskType::TASK_POS_ORI;
  auto bad = sim.make<CPrimitiveTouch>(wrong);
  setIn(*bad, "contactVel", 0.02);
  setIn(*bad, "movingDir", Eigen::Vector3d(0, 0, -1));
  setIn(*bad, "coord", std::string("base"));
  setIn(*bad, "maxContactForce", 5.0);
  setIn(*bad, "touchTime", 0.0);
  setIn(*bad, "retractDis", 0.01);
  EXPECT_EQ(bad->enter(sim.states, &sim.cmds), QZV_FAULT);
}

TEST(ContactPrimitive, SteadyCyclesAllocateNothing) {
  ContactSim sim;
  auto contact = sim.make<CPrimitiveContact>(contactConfig());
  setContact(*contact, 0.05, Eigen::Vector3d(0, 0, -1), "base", 50.0, true);
  ASSERT_EQ(contact->enter(sim.states, &sim.cmds), QZV_OK);
  auto touch = sim.make<CPrimitiveTouch>(touchConfig());
  setIn(*touch, "contactVel", 0.02);
  setIn(*touch, "movingDir", Eigen::Vector3d(0, 0, -1));
  setIn(*touch, "coord", std::string("base"));
  setIn(*touch, "maxContactForce", 50.0);
  setIn(*touch, "touchTime", 0.0);
  setIn(*touch, "retractDis", 0.01);
  ASSERT_EQ(touch->enter(sim.states, &sim.cmds), QZV_OK);
  test::expectWarmCyclesAllocateNothing(sim, {contact.get(), touch.get()});
}

}  // namespace
}  // namespace qzv::cptest
