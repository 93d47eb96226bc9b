// The arm controller's cycle: control modes, torque verification and caps,
// the simulated-position command, dithering on the real arm, excitation and
// the actuator record, driven through a minimal controller whose hooks hand
// over a chosen joint command.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArmControllerBase.h"
#include "QzvTrajectoryOptimizer.h"
#include "CtrlTestArm.h"

namespace qzv {
namespace {

using ctrltest::logHas;
using ctrltest::logMark;

// Drives ArmControllerBase::run through a stub whose torque step returns a preset command, so each
// test knows exactly what enters the stages that follow: caps, verification, filters, excitation
// and the forward step. A test sets cmd, the control mode or the sensor record, runs cycles and
// reads the actuator record. Counters, the last command, filters and the simulated state carry
// over between cycles, so the number and order of cycles in a test matter. Log checks look only at
// text written after a mark taken beforehand. Where motion is expected, a second model supplies
// the reference values.
class StubController : public ArmControllerBase {
public:
  Eigen::VectorXd cmd = Eigen::VectorXd::Zero(7);
  Eigen::VectorXd pcl = Eigen::VectorXd::Zero(7);
  QzvSt computeDynamics(const QzvSensorData& s, const QzvObvStateData&, const GridMap*) override {
    return m_dynamics->updateJointSpaceDynamics(s.joint_positions, s.joint_velocities);
  }
  // Gravity and Coriolis shares are zero, which leaves the task torque as cmd minus pcl. The
  // record gets a copy, so clipping it does not alter cmd and the next cycle asks for the full
  // value again.
  QzvSt computeJointTorque(const QzvSensorData&, const QzvObvStateData&, const GridMap*,
                           QzvActuatorData* act) override {
    actGravityTorque(*act).setZero(7);
    actCoriolisTorque(*act).setZero(7);
    actPclTorque(*act) = pcl;
    act->joint_torque_cmd = cmd;
    return QZV_OK;
  }
  using ArmControllerBase::m_trqDiffCounter;
};

// The controller is initialised with the address of data and goes on using it: several tests
// change gains, limits or tools in r.data after construction and expect the next cycle or call to
// follow.
struct Rig {
  QzvRobotData data;
  StubController ctl;
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  explicit Rig(QzvRobotType type = QzvRobotType::Bullet) : data(ctrltest::arm("rbdl", type)) {
    EXPECT_EQ(ctl.init(&data), QZV_OK);
  }
  // The same act is passed every time, so after a failed cycle a test can still see which values
  // of the previous cycle were kept.
  QzvSt cycle(const QzvSensorData& s, SystemState st = SystemState::WORKING_AUTO_EXECUTE) {
    return ctl.run(s, obv, nullptr, st, &act);
  }
};

TEST(ArmController, InitRefusesBadRobotData) {
  struct Case {
    const char* what;
    void (*edit)(QzvRobotData&);
    const char* message;
  };
  // Each case starts from a valid arm and spoils a single field, so the refusal and its message
  // can come only from that field.
  const Case cases[] = {
      {"unknown engine", [](QzvRobotData& d) { d.dynamics = "bullet3"; }, "did not support the dynamics engine bullet3"},
      {"cut-off text missing", [](QzvRobotData& d) { d.links[3].jointPositionModeTorqueCmdCutoff = "FREQ_7"; },
       "didn't find the matched coefficients"},
  };
  StubController nul;
  std::size_t mark = logMark();
  EXPECT_EQ(nul.init(nullptr), QZV_FAULT);
  EXPECT_TRUE(logHas("Input argument is NULL", mark));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QzvRobotData d = ctrltest::arm();
    c.edit(d);
    StubController ctl;
    mark = logMark();
    EXPECT_EQ(ctl.init(&d), QZV_FAULT);
    EXPECT_TRUE(logHas(c.message, mark));
  }
}

TEST(ArmController, OwnsTheFeedRateOptimiser) {
  Rig r;
  EXPECT_NE(r.ctl.getTrajOptimizer(), nullptr);
  // A failing optimiser set-up fails the controller's init; the object is still kept.
  QzvRobotData d = ctrltest::arm();
  // Order 0 is refused by the optimiser's own check, and that refusal has to reach the caller of
  // init.
  d.trajectory_opt_config.splineOrder = 0;
  StubController ctl;
  const std::size_t mark = logMark();
  EXPECT_EQ(ctl.init(&d), QZV_FAULT);
  EXPECT_TRUE(logHas("invalid B-spline settings", mark));
  EXPECT_NE(ctl.getTrajOptimizer(), nullptr);
  EXPECT_TRUE(ctl.m_ctrlMode.empty());  // the later steps of init did not run
}

TEST(ArmController, InitStateAndGravityScale) {
  Rig r;
  // -1 marks that no mode has been set for the whole arm yet, although each joint already has one.
  EXPECT_EQ(static_cast<int>(r.ctl.m_ctrlModeAll), -1);
  ASSERT_EQ(r.ctl.m_ctrlMode.size(), 7u);
  for (auto m : r.ctl.m_ctrlMode) EXPECT_EQ(m, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
  EXPECT_TRUE(r.ctl.m_gravityCompScale.isApprox(Eigen::VectorXd::Ones(7)));

  Eigen::VectorXd s(7);
  // Covers both ends and the undefined value: -0.5 becomes 0, 2.0 becomes 1, values within 0 to 1
  // stay, and NaN becomes 0, which means no compensation on that joint.
  s << -0.5, 2.0, 0.3, 1.0, 0.0, 0.7, std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(r.ctl.setGravityCompensationScale(s), QZV_OK);
  Eigen::VectorXd want(7);
  want << 0.0, 1.0, 0.3, 1.0, 0.0, 0.7, 0.0;
  EXPECT_TRUE(r.ctl.m_gravityCompScale.isApprox(want));
  // A vector of the wrong length is refused as a whole; the seven stored factors stay as they
  // were.
  EXPECT_EQ(r.ctl.setGravityCompensationScale(Eigen::VectorXd::Ones(6)), QZV_FAULT);
  EXPECT_TRUE(r.ctl.m_gravityCompScale.isApprox(want));
}

TEST(ArmController, RefusedModeChangesChangeNothing) {
  Rig r;
  ASSERT_EQ(r.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR), QZV_OK);
  // Changing one joint leaves m_ctrlModeAll at the mode last set for the whole arm, so the two may
  // differ from here on. Both are compared after the refusals.
  ASSERT_EQ(r.ctl.setCtrlModeJoint(2, QzvCtrlModeCmd::CMD_CTRL_HOLD), QZV_OK);
  const auto before = r.ctl.m_ctrlMode;

  std::size_t mark = logMark();
  EXPECT_EQ(r.ctl.setCtrlModeAll(static_cast<QzvCtrlModeCmd>(-1)), QZV_FAULT);
  EXPECT_TRUE(logHas("control mode is undefined", mark));
  EXPECT_EQ(r.ctl.setCtrlModeAll(static_cast<QzvCtrlModeCmd>(9)), QZV_FAULT);
  mark = logMark();
  // Joint indices run from 0 to 6, so 7 is the first one out of range.
  EXPECT_EQ(r.ctl.setCtrlModeJoint(7, QzvCtrlModeCmd::CMD_CTRL_HOLD), QZV_FAULT);
  EXPECT_TRUE(logHas("jnt index (7) greater than robot number of DOFs (7)", mark));
  // Index 1 is valid here, so the refusal comes from the mode value alone.
  EXPECT_EQ(r.ctl.setCtrlModeJoint(1, static_cast<QzvCtrlModeCmd>(7)), QZV_FAULT);

  EXPECT_EQ(r.ctl.m_ctrlMode, before);
  EXPECT_EQ(r.ctl.m_ctrlModeAll, QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR);
  EXPECT_EQ(r.ctl.m_ctrlMode[2], QzvCtrlModeCmd::CMD_CTRL_HOLD);

  // Without init there are no joints to set, and the call must fail without recording the mode.
  StubController bare;
  EXPECT_EQ(bare.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_HOLD), QZV_FAULT);
  EXPECT_EQ(static_cast<int>(bare.m_ctrlModeAll), -1);
}

TEST(ArmController, RecordCompletionAndForwardStep) {
  Rig r;
  // One joint with a different mode makes the comparison of ctrl_modes below sensitive to each
  // joint's own entry.
  ASSERT_EQ(r.ctl.setCtrlModeJoint(4, QzvCtrlModeCmd::CMD_CTRL_HOLD), QZV_OK);
  const Eigen::VectorXd q = ctrltest::q0();
  const QzvSensorData s = ctrltest::sensorAt(q);
  r.ctl.cmd << 1, 2, 3, 4, 5, 6, 7;
  r.ctl.pcl << 0.5, 0, 0, 0, 0, 0, 0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_EQ(r.ctl.getCycleCount(), 1u);
  EXPECT_EQ(r.act.ctrl_modes, r.ctl.m_ctrlMode);
  // With these inputs the first joint's task torque is 1 - 0.5 = 0.5, and the others equal their
  // command.
  EXPECT_TRUE(actTaskTorque(r.act).isApprox(r.ctl.cmd - r.ctl.pcl));
  EXPECT_TRUE(r.ctl.m_lastTrqCmd.isApprox(r.ctl.cmd));
  // Desired state: one semi-implicit step of 1 ms under the command, oracle from a second model.
  auto model = test::makeModel("rbdl");
  ASSERT_EQ(model->init(r.data), QZV_OK);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  // The arm is at rest, so there is no Coriolis term and the acceleration is the inverse inertia
  // times the command less gravity.
  const Eigen::VectorXd acc = model->m_jntInertia.ldlt().solve(r.ctl.cmd - model->m_gravityTorque);
  EXPECT_TRUE(r.act.desired_joint_accelerations.isApprox(acc, 1e-8));
  // The step length is single precision: 0.001f.
  const double h = 0.001f;
  // The float literal matters: 0.001f differs from 0.001 by about 5e-8 in relative terms, more
  // than the 1e-8 allowed here. From rest, an acceleration of 10 gives a velocity of 0.01 and a
  // position change of 5e-6.
  EXPECT_TRUE(r.act.desired_joint_velocities.isApprox(h * acc, 1e-8));
  EXPECT_TRUE(r.act.desired_joint_positions.isApprox(q + 0.5 * h * h * acc, 1e-10));
  EXPECT_TRUE(r.ctl.m_lastDesiredJntPos.isApprox(r.act.desired_joint_positions));
}

TEST(ArmController, TorqueLimitCountsFiftyOneCycles) {
  Rig r;
  QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  s.hw_status = QzvRobotHWStatus::Stopped;  // no change cap: the command jumps at once
  r.ctl.cmd[0] = 90.0;                      // limit 80
  std::size_t mark = logMark();
  for (int k = 0; k < 50; ++k) ASSERT_EQ(r.cycle(s), QZV_OK) << k;
  // Fifty cycles in a row over the limit are tolerated and the fifty-first fails.
  EXPECT_EQ(r.cycle(s), QZV_FAULT);
  EXPECT_TRUE(logHas("[UI]A1, torque cmd exceeded allowable limit for a certain period", mark));
  EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[0], 90.0);  // verification does not change the command
  EXPECT_EQ(r.cycle(s), QZV_OK);                      // counter restarted
  // A single in-limit cycle restarts the count.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(r.cycle(s), QZV_OK);
  // The count stands at 41 by now, one cycle after the restart plus forty. Without the reset by
  // this one cycle, the fifty that follow would run past the limit.
  r.ctl.cmd[0] = 10.0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  r.ctl.cmd[0] = 90.0;
  // Leaves the count at its last tolerated value, so a single counted cycle in the FAULT loop
  // below would already fail.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(r.cycle(s), QZV_OK);
  // Neither in FAULT nor in the category-1 stop is the limit counted.
  for (int k = 0; k < 60; ++k) ASSERT_EQ(r.cycle(s, SystemState::FAULT), QZV_OK);
  s.safety_state = static_cast<int32_t>(SafetyBoardState::CAT_1_STOP);
  for (int k = 0; k < 60; ++k) ASSERT_EQ(r.cycle(s), QZV_OK);
}

TEST(ArmController, NonFiniteCommandFailsInEveryStateAndNeverLeaves) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    SystemState state;
    int32_t safety;
    double bad;
  };
  // The second and third cases use the two situations in which the torque limit is not counted, to
  // show that the check for finite values still runs there. The three cases also cover NaN and
  // both infinities.
  const Case cases[] = {{SystemState::WORKING_AUTO_EXECUTE, 0, nan},
                        {SystemState::FAULT, 0, inf},
                        {SystemState::WORKING_MANUAL_EXECUTE, static_cast<int32_t>(SafetyBoardState::CAT_1_STOP), -inf}};
  for (const Case& c : cases) {
    resetCyclicReports();  // each case's report goes out, not only the first one's
    Rig r;
    QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
    s.safety_state = c.safety;
    r.ctl.cmd << 1, 2, 3, 4, 5, 6, 7;
    // A good cycle first, so there is a previous command and a previous desired position to fall
    // back on.
    ASSERT_EQ(r.cycle(s, c.state), QZV_OK);
    const Eigen::VectorXd desiredBefore = r.act.desired_joint_positions;
    r.ctl.cmd[2] = c.bad;
    const std::size_t mark = logMark();
    EXPECT_EQ(r.cycle(s, c.state), QZV_FAULT);
    // Joint names in messages count from 1, so index 2 is reported as A3.
    EXPECT_TRUE(logHas("A3, torque= ", mark));
    EXPECT_TRUE(logHas("(N-m) is Nan or Infinity", mark));
    EXPECT_TRUE(r.act.joint_torque_cmd.allFinite());
    EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[2], 3.0);  // the previous command
    EXPECT_EQ(r.act.desired_joint_positions, desiredBefore);  // failed before the forward step
  }
  // A non-finite excitation added after verification does not leave either.
  Rig r;
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  ASSERT_EQ(r.cycle(s), QZV_OK);
  ASSERT_EQ(r.ctl.setSignalInjectionType(SignalInjectionType::CMD_JOINTTORQUE), QZV_OK);
  r.ctl.m_injectionEnabled = true;
  r.ctl.m_injectionSignal = Eigen::VectorXd::Zero(7);
  r.ctl.m_injectionSignal[5] = nan;
  // False means the signal is added to the command instead of replacing it. The stub's own command
  // is finite here, so the NaN can enter only through the excitation.
  r.ctl.m_injectionReplace.assign(7, false);
  EXPECT_EQ(r.cycle(s), QZV_FAULT);
  EXPECT_TRUE(r.act.joint_torque_cmd.allFinite());
}

TEST(ArmController, NonFiniteExcitationDoesNotPoisonTheFilters) {
  QzvRobotData d = ctrltest::arm("rbdl", QzvRobotType::Zarnik);
  // The real arm type and a cut-off on the links are both needed for the torque filters to act in
  // the position-sensor mode. The loop leaves links[0] untouched.
  for (std::size_t i = 1; i < d.links.size(); ++i) d.links[i].jointPositionModeTorqueCmdCutoff = "FREQ_10";
  StubController ctl;
  ASSERT_EQ(ctl.init(&d), QZV_OK);
  ASSERT_EQ(ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR), QZV_OK);
  QzvObvStateData obv = ctrltest::obvState();
  QzvActuatorData act;
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  ctl.cmd.setConstant(2.0);
  // Gives the filters a finite history of 2.0 before the bad sample arrives.
  ASSERT_EQ(ctl.run(s, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act), QZV_OK);
  ASSERT_EQ(ctl.setSignalInjectionType(SignalInjectionType::CMD_JOINTTORQUE), QZV_OK);
  ctl.m_injectionEnabled = true;
  ctl.m_injectionSignal = Eigen::VectorXd::Zero(7);
  ctl.m_injectionSignal[0] = std::numeric_limits<double>::quiet_NaN();  // passes the change cap
  ctl.m_injectionReplace.assign(7, false);
  EXPECT_EQ(ctl.run(s, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act), QZV_FAULT);
  EXPECT_TRUE(act.joint_torque_cmd.allFinite());
  ctl.m_injectionEnabled = false;
  // A recursive filter that had taken in the NaN would return NaN from then on. With its state
  // intact, the constant input of 2.0 comes straight back as 2.0.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(ctl.run(s, obv, nullptr, SystemState::WORKING_AUTO_EXECUTE, &act), QZV_OK);
    EXPECT_NEAR(act.joint_torque_cmd[0], 2.0, 1e-9);
  }
}

TEST(ArmController, TorqueChangeCapClipsAndFailsOnTheFifthCycle) {
  Rig r;
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  // Establishes 0 as the last command, the value from which the first change is measured.
  ASSERT_EQ(r.cycle(s), QZV_OK);
  r.ctl.cmd[1] = 50.0;   // limit 20 per cycle
  r.ctl.pcl[1] = 10.0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[1], 20.0);
  // The share is scaled with the command so that their proportion holds: 10 * 20 / 50 = 4.
  EXPECT_DOUBLE_EQ(actPclTorque(r.act)[1], 4.0);  // scaled by 20 / 50
  // Each clipped cycle moves 20 further: 40, 60 and 80 pass as the second to fourth clips in a
  // row. The fifth reaches 100 and returns the fault, with the clipped command still written to
  // the record.
  r.ctl.cmd[1] = 500.0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  ASSERT_EQ(r.cycle(s), QZV_OK);
  ASSERT_EQ(r.cycle(s), QZV_OK);
  const std::size_t mark = logMark();
  EXPECT_EQ(r.cycle(s), QZV_FAULT);
  EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[1], 100.0);
  EXPECT_TRUE(logHas("[UI]A2, torque command difference exceed limits = 20.00 (Nm) for certain period", mark));
}

TEST(ArmController, TorqueChangeCapInEveryOperatingState) {
  struct Case {
    SystemState state;
    int32_t safety;
    QzvCtrlModeCmd mode;
    double expect;   // command of joint 1 after a jump from 0 to 60
    QzvSt status;
  };
  const int32_t cat1 = static_cast<int32_t>(SafetyBoardState::CAT_1_STOP);
  // The jump to 60 is above the change limit of 20 and below the torque limit of 80, so only the
  // change cap can alter it. Deceleration is the one mode listed here that lets it through whole.
  const Case cases[] = {
      {SystemState::WORKING_AUTO_EXECUTE, 0, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE, 20.0, QZV_OK},
      {SystemState::FAULT, 0, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE, 20.0, QZV_OK},
      {SystemState::STOPPED_MANUAL, cat1, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE, 20.0, QZV_OK},
      {SystemState::WORKING_AUTO_EXECUTE, 0, QzvCtrlModeCmd::CMD_CTRL_DECELERATION, 60.0, QZV_OK},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_EQ(r.ctl.setCtrlModeAll(c.mode), QZV_OK);
    QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
    s.safety_state = c.safety;
    ASSERT_EQ(r.cycle(s, c.state), QZV_OK);
    r.ctl.cmd[0] = 60.0;
    EXPECT_EQ(r.cycle(s, c.state), c.status);
    EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[0], c.expect);
    // In FAULT and the category-1 stop repeated clips do not fail the cycle.
    r.ctl.cmd[0] = 1000.0;
    // Eight clips are more than the five that fail a cycle during normal work. The state test in
    // the loop condition makes the loop empty for the automatic cases.
    for (int k = 0; k < 8 && c.state != SystemState::WORKING_AUTO_EXECUTE; ++k) {
      EXPECT_EQ(r.cycle(s, c.state), QZV_OK);
    }
  }
}

TEST(ArmController, PositionCapNearTheUpperLimit) {
  Rig r;
  Eigen::VectorXd q = ctrltest::q0();
  // The upper limit is 2.8 and one degree is about 0.01745, so the buffer starts near 2.7825 and
  // 2.79 lies within it.
  q[3] = 2.8 - 0.01;  // inside the 1 degree buffer
  QzvSensorData s = ctrltest::sensorAt(q);
  s.hw_status = QzvRobotHWStatus::Stopped;  // no change cap: the commands apply at once
  auto model = test::makeModel("rbdl");
  ASSERT_EQ(model->init(r.data), QZV_OK);
  ASSERT_EQ(model->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
  const Eigen::VectorXd g = model->m_gravityTorque;
  // At zero velocity a command equal to gravity gives zero acceleration, so the forward step
  // returns the measured position.
  r.ctl.cmd = g;  // holds the arm: the desired position stays where it is
  ASSERT_EQ(r.cycle(s), QZV_OK);
  const double prevDesired = r.act.desired_joint_positions[3];
  EXPECT_NEAR(prevDesired, q[3], 1e-12);
  // Torque towards the limit: the previous desired position, no motion.
  r.ctl.cmd = g;
  r.ctl.cmd[3] += 40.0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  // The cap replaces the whole desired state of the joint: the position is held and both
  // derivatives are zeroed, so the record does not describe a motion that is not allowed.
  EXPECT_DOUBLE_EQ(r.act.desired_joint_positions[3], prevDesired);
  EXPECT_EQ(r.act.desired_joint_velocities[3], 0.0);
  EXPECT_EQ(r.act.desired_joint_accelerations[3], 0.0);
  // Torque back towards the range: accepted.
  r.ctl.cmd = g;
  // The same torque with the opposite sign passes, so the cap depends on the direction of motion
  // and a joint inside the buffer can still leave it.
  r.ctl.cmd[3] -= 40.0;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_LT(r.act.desired_joint_positions[3], q[3]);
  EXPECT_LT(r.act.desired_joint_velocities[3], 0.0);
}

TEST(ArmController, SimulatedPositionModeSubstitutesAndCommands) {
  Rig r;
  for (int i = 0; i < 7; ++i) {
    // The proportional gain differs from joint to joint, so a gain applied to the wrong joint
    // would show in the command.
    r.data.position_kp[i] = 100.0 + i;
    r.data.position_kd[i] = 5.0;
    r.data.position_ki[i] = 0.5;
    r.data.max_disturbance_torque[i] = 0.2;
  }
  // A limit this high keeps the change cap out of the way, and the computed command reaches the
  // record unclipped.
  for (std::size_t i = 1; i < r.data.links.size(); ++i) r.data.links[i].jointMaxTorqueDiff = 1e6;
  r.data.enable_disturbance_ff.assign(7, false);
  // Only the last joint uses the disturbance feed-forward; the other six integrate the position
  // error.
  r.data.enable_disturbance_ff[6] = true;
  r.obv.tau_ext_ff.setConstant(7, 0.1);
  ASSERT_EQ(r.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SIM), QZV_OK);
  const Eigen::VectorXd q = ctrltest::q0();
  // Measured velocities and accelerations are non-zero on purpose, so the zeros expected after the
  // first cycle can come only from the substitution.
  QzvSensorData s = ctrltest::sensorAt(q, Eigen::VectorXd::Constant(7, 0.3));
  s.joint_accelerations.setConstant(1.0);

  ASSERT_EQ(r.cycle(s), QZV_OK);
  // First cycle: measured positions, zero velocities and accelerations.
  EXPECT_EQ(r.ctl.m_sensorData.joint_positions, q);
  EXPECT_TRUE(r.ctl.m_sensorData.joint_velocities.isZero());
  EXPECT_TRUE(r.ctl.m_sensorData.joint_accelerations.isZero());
  // The state predicted by the first cycle is what the second cycle must take as its joint state,
  // so it is saved before act is overwritten.
  const Eigen::VectorXd prevPos = r.act.desired_joint_positions;
  const Eigen::VectorXd prevVel = r.act.desired_joint_velocities;
  const Eigen::VectorXd prevAcc = r.act.desired_joint_accelerations;
  const Eigen::VectorXd integralBefore = r.ctl.m_simIntegral;

  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_EQ(r.ctl.m_sensorData.joint_positions, prevPos);
  EXPECT_EQ(r.ctl.m_sensorData.joint_velocities, prevVel);
  EXPECT_EQ(r.ctl.m_sensorData.joint_accelerations, prevAcc);
  // Command: inverse dynamics of the simulated state plus the reflected inertia,
  // PD on the simulated-minus-measured error, integral, feed-forward.
  auto model = test::makeModel("rbdl");
  ASSERT_EQ(model->init(r.data), QZV_OK);
  Eigen::VectorXd tau;
  ASSERT_EQ(model->computeInverseDynamics(prevPos, prevVel, prevAcc, tau), QZV_OK);
  tau += model->m_reflectedMotorInertiaOpenLoop.cwiseProduct(prevAcc);
  for (int i = 0; i < 7; ++i) {
    const double e = prevPos[i] - q[i];
    const double ed = prevVel[i] - 0.3;
    // The last joint takes the negated external torque, -0.1, in place of an integral. The others
    // add gain times error per cycle without a time step, so an error of 0.01 adds 0.005. Both
    // results are limited to the 0.2 set as max_disturbance_torque.
    double I = i == 6 ? -0.1 : integralBefore[i] + 0.5 * e;
    I = std::clamp(I, -0.2, 0.2);
    EXPECT_NEAR(r.ctl.m_simIntegral[i], I, 1e-12) << i;
    EXPECT_NEAR(r.act.joint_torque_cmd[i], tau[i] + r.data.position_kp[i] * e + 5.0 * ed + I, 1e-6) << i;
  }
  // Hardware not running: no integral.
  s.hw_status = QzvRobotHWStatus::Stopped;
  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_TRUE(r.ctl.m_simIntegral.isZero());
  // Another mode clears it as well and stops the substitution.
  s.hw_status = QzvRobotHWStatus::Running;
  // One running cycle brings the last joint's entry back to -0.1, so the zero checked after the
  // mode change is the work of the change itself.
  ASSERT_EQ(r.cycle(s), QZV_OK);
  ASSERT_EQ(r.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE), QZV_OK);
  ASSERT_EQ(r.cycle(s), QZV_OK);
  EXPECT_TRUE(r.ctl.m_simIntegral.isZero());
  EXPECT_EQ(r.ctl.m_sensorData.joint_velocities, s.joint_velocities);
}

TEST(ArmController, SimulatedPositionModeCapsMotion) {
  Rig r;
  for (std::size_t i = 1; i < r.data.links.size(); ++i) r.data.links[i].jointMaxTorqueDiff = 1e6;
  ASSERT_EQ(r.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SIM), QZV_OK);
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  r.ctl.cmd.setZero();
  r.ctl.cmd[6] = 80.0;  // a light joint: far above 30 rad/s^2
  ASSERT_EQ(r.cycle(s, SystemState::WORKING_MANUAL_EXECUTE), QZV_OK);
  // The acceleration is cut to 30, and one step of 1 ms from rest then gives 30 * 0.001 = 0.03.
  EXPECT_DOUBLE_EQ(r.act.desired_joint_accelerations[6], 30.0);
  EXPECT_DOUBLE_EQ(r.act.desired_joint_velocities[6], 0.03);
  // Velocity limit: manual 1 rad/s less 10 degrees per second.
  const double vmax = 1.0 - ArmControllerBase::k_jntVelTol;
  // The manual ceiling is about 1 - 0.1745 = 0.8255. At 0.03 per cycle it is reached in 28 cycles,
  // so forty are enough to settle on it.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(r.cycle(s, SystemState::WORKING_MANUAL_EXECUTE), QZV_OK);
  EXPECT_NEAR(r.act.desired_joint_velocities[6], vmax, 1e-12);
  EXPECT_EQ(r.act.desired_joint_accelerations[6], 0.0);
  // Automatic limit is 2 rad/s.
  for (int k = 0; k < 40; ++k) ASSERT_EQ(r.cycle(s, SystemState::WORKING_AUTO_EXECUTE), QZV_OK);
  // Gaining another 0.5 takes 17 cycles at 0.03 each, well within the forty run in automatic.
  EXPECT_GT(r.act.desired_joint_velocities[6], vmax + 0.5);
}

TEST(ArmController, DitherAndFiltersOnlyOnTheRealArm) {
  for (QzvRobotType type : {QzvRobotType::Zarnik, QzvRobotType::Bullet}) {
    Rig r(type);
    ASSERT_EQ(r.ctl.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR), QZV_OK);
    r.ctl.m_dithering.m_amplitude.setConstant(0.5);
    r.ctl.m_dithering.m_frequency.setConstant(10.0);
    // Starting the dither clock at zero ties cycle k to the time k ms. The added torque is 0 in
    // the first cycle, about 0.031 in the second and about 0.063 in the third.
    r.ctl.m_dithering.m_time = 0.0;
    QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
    // The offset of 0.01 tells the two position sources apart; with equal values the substitution
    // could not be seen.
    s.link_positions = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.01);
    r.ctl.cmd.setConstant(1.0);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(r.cycle(s), QZV_OK);
      const double dither = type == QzvRobotType::Zarnik ? 0.5 * std::sin(2.0 * M_PI * 10.0 * 0.001 * k) : 0.0;
      EXPECT_NEAR(r.act.joint_torque_cmd[0], 1.0 + dither, 1e-12) << k;
      // The position-sensor positions stand in for the joint positions.
      EXPECT_EQ(r.ctl.m_sensorData.joint_positions, s.link_positions);
      if (type == QzvRobotType::Zarnik) {
        EXPECT_TRUE(r.act.desired_joint_velocities.isZero());
      }
    }
  }
}

TEST(ArmController, TorqueCommandFiltersOfThePositionSensorMode) {
  struct Case {
    QzvRobotType type;
    QzvCtrlModeCmd mode;
    SystemState state;
    bool filtered;
  };
  // Filtering needs both the real arm type and the position-sensor mode. Each unfiltered case
  // changes just one of the two, and the FAULT case shows that the system state plays no part.
  const Case cases[] = {
      {QzvRobotType::Zarnik, QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR, SystemState::WORKING_AUTO_EXECUTE, true},
      {QzvRobotType::Zarnik, QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR, SystemState::FAULT, true},
      {QzvRobotType::Zarnik, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE, SystemState::WORKING_AUTO_EXECUTE, false},
      {QzvRobotType::Bullet, QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR, SystemState::WORKING_AUTO_EXECUTE, false},
  };
  for (const Case& c : cases) {
    QzvRobotData d = ctrltest::arm("rbdl", c.type);
    for (std::size_t i = 1; i < d.links.size(); ++i) d.links[i].jointPositionModeTorqueCmdCutoff = "FREQ_10";
    StubController ctl;
    ASSERT_EQ(ctl.init(&d), QZV_OK);
    ASSERT_EQ(ctl.setCtrlModeAll(c.mode), QZV_OK);
    QzvObvStateData obv = ctrltest::obvState();
    QzvActuatorData act;
    QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
    s.hw_status = QzvRobotHWStatus::Stopped;  // no change cap
    ASSERT_EQ(ctl.run(s, obv, nullptr, c.state, &act), QZV_OK);  // first sample seeds the filters
    // A step from 0 to 10: after one sample a low-pass output has left 0 but is still below half
    // the step, while an unfiltered command arrives as exactly 10.
    ctl.cmd.setConstant(10.0);
    ASSERT_EQ(ctl.run(s, obv, nullptr, c.state, &act), QZV_OK);
    if (c.filtered) {
      EXPECT_GT(act.joint_torque_cmd[0], 0.0);
      EXPECT_LT(act.joint_torque_cmd[0], 5.0);
    } else {
      EXPECT_DOUBLE_EQ(act.joint_torque_cmd[0], 10.0);
    }
  }
}

TEST(ArmController, ExcitationThroughTheCycle) {
  Rig r;
  const QzvSensorData s = ctrltest::sensorAt(ctrltest::q0());
  r.ctl.m_injectionEnabled = true;
  r.ctl.m_injectionSignal = Eigen::VectorXd::Zero(7);
  r.ctl.m_injectionSignal[0] = 1.0;
  r.ctl.m_injectionReplace.assign(7, false);
  const std::size_t mark = logMark();
  // Enabling the excitation is not enough: until a type is chosen, the cycle fails instead of
  // ignoring the signal.
  EXPECT_EQ(r.cycle(s), QZV_FAULT);  // enabled with the unknown type
  EXPECT_TRUE(logHas("invalid signal injection type", mark));
  ASSERT_EQ(r.ctl.setSignalInjectionType(SignalInjectionType::CMD_JOINTTORQUE), QZV_OK);
  r.ctl.cmd.setConstant(2.0);
  // Excitation is applied in the FAULT state too. The first joint gets 2 + 1 = 3, and the second,
  // with a zero signal, keeps 2.
  ASSERT_EQ(r.cycle(s, SystemState::FAULT), QZV_OK);
  EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[0], 3.0);
  EXPECT_DOUBLE_EQ(r.act.joint_torque_cmd[1], 2.0);
}

TEST(ArmController, ToolAndLinkLookups) {
  Rig r;
  // Added after init, yet setToolSetting must find it, since the lookup goes to the robot data the
  // controller was given.
  r.data.tools.push_back(test::toolParams("gripper", 0.8));
  int id = -5;
  std::size_t mark = logMark();
  EXPECT_EQ(r.ctl.getLinkId("link9", &id), QZV_FAULT);
  EXPECT_TRUE(logHas("cannot find the link link9", mark));
  ASSERT_EQ(r.ctl.getLinkId("link3", &id), QZV_OK);
  // Ids count from zero, so link3 has id 2.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(r.ctl.getLinkId("link3", nullptr), QZV_FAULT);
  const QzvDeviceParams* before = r.ctl.m_dynamics->m_tool;
  // An unknown name must leave the current tool in place, which the pointer comparison confirms.
  EXPECT_EQ(r.ctl.setToolSetting("no-such-tool", 0), QZV_FAULT);
  EXPECT_EQ(r.ctl.m_dynamics->m_tool, before);
  mark = logMark();
  ASSERT_EQ(r.ctl.setToolSetting("gripper", 1), QZV_OK);
  EXPECT_TRUE(logHas("changed to tool [gripper]", mark));
  EXPECT_EQ(r.ctl.m_dynamics->m_tcpIndex, 1);
}

}  // namespace
}  // namespace qzv
