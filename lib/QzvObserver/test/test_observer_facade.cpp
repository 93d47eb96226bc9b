// The observer facade: set-up refusals, the cycle gating of the Jacobian
// refresh and the manipulability, the published outputs, collision detection,
// the calibration states at start-up, log lines and allocation-free cycles.
#include <gtest/gtest.h>

#include <set>

#include "ObsTestArm.h"
#include "QzvAllocCounter.h"
#include "QzvObserver.h"

using namespace qzv;

namespace {

// Runs a whole QzvObserver through repeated control cycles near the pose kQ and checks what it
// writes into the shared state. The Facade fixture prepares model, state and sensor values, while
// each test initialises the observer itself, so that it can edit the robot data or expect a
// refusal first. cycle() then updates the model from the sensor values, runs the observer on it
// and advances servo_cycle, which decides what is computed in that cycle. Commands and sensor
// values stay as set until a test changes them.
const Eigen::VectorXd kQ = (Eigen::VectorXd(7) << 0.3, -0.5, 0.8, -1.2, 0.4, 1.1, -0.6).finished();

// The robot data must be edited before construction, because the constructor already initialises
// the model with it and sizes the state by its camera count.
struct Facade : test::FacadeRecords {
  explicit Facade(QzvRobotData d = test::obsArmData("rbdyn")) : FacadeRecords(std::move(d)) {
    EXPECT_EQ(model->init(data), QZV_OK);
    EXPECT_EQ(state.init(static_cast<uint32_t>(data.cameras.size()), 7), QZV_OK);
    sensor.joint_positions = kQ;
    sensor.joint_velocities = Eigen::VectorXd::LinSpaced(7, 0.2, -0.3);
    sensor.joint_torques = Eigen::VectorXd::Zero(7);
  }
  /// The controller's part of a cycle (dynamics and kinematics), then the observers.
  QzvSt cycle() {
    EXPECT_EQ(model->updateJointSpaceDynamics(sensor.joint_positions, sensor.joint_velocities), QZV_OK);
    EXPECT_EQ(model->updateKinematicsOnly(sensor.joint_positions), QZV_OK);
    // The model has to stand at this cycle's positions before the observers run, since they take
    // poses and Jacobians from it.
    const QzvSt st = obs.run(cmd, sensor, &state);
    // Advanced after the run, so the first call works on cycle 0, and advanced even when the run
    // fails.
    ++sensor.servo_cycle;
    return st;
  }
};

TEST(QzvObserver, RefusesBadSetUpAndRunsOnlyAfterACompleteInit) {
  {
    Facade f;
    EXPECT_NE(f.obs.run(f.cmd, f.sensor, &f.state), QZV_OK);  // before init
    EXPECT_NE(f.obs.init(nullptr), QZV_OK);
  }
  // The last field tells how far init gets. An unknown type is refused before the wrench observer
  // exists, while bad gains or filters are found only after it was created. A non-null
  // wrenchExtObserver() is therefore no proof of a successful init; run must refuse in both
  // situations.
  struct Case {
    const char* what;
    void (*edit)(QzvRobotData&);
    bool wrenchObserverCreated;
  } cases[] = {
      {"unknown joint-torque observer", [](QzvRobotData& d) { d.observer_data.tauExtType = 0; }, false},
      {"joint-torque observer type 4", [](QzvRobotData& d) { d.observer_data.tauExtType = 4; }, false},
      {"unknown wrench observer", [](QzvRobotData& d) { d.observer_data.wrenchExtType = 3; }, false},
      {"bad joint-torque gains", [](QzvRobotData& d) { d.observer_data.momentumKo.resize(3); }, true},
      {"bad wrench filters", [](QzvRobotData& d) { d.observer_data.cartWrenchFilterCutoffs.clear(); }, true},
  };
  for (const auto& c : cases) {
    QzvRobotData d = test::obsArmData("rbdyn");
    c.edit(d);
    Facade f(d);
    EXPECT_NE(f.obs.init(f.model.get()), QZV_OK) << c.what;
    EXPECT_EQ(f.obs.wrenchExtObserver() != nullptr, c.wrenchObserverCreated) << c.what;
    EXPECT_NE(f.cycle(), QZV_OK) << c.what;
  }
  Facade f;
  ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
  EXPECT_NE(f.obs.run(f.cmd, f.sensor, nullptr), QZV_OK);
  // The model update in cycle() reads only positions and velocities, so the short torque vector is
  // refused by the observer itself.
  f.sensor.joint_torques = Eigen::VectorXd::Zero(6);
  EXPECT_NE(f.cycle(), QZV_OK);
}

TEST(QzvObserver, JacobianRefreshEveryFifthAndManipulabilityEverySixthCycleNotAFifth) {
  Facade f;
  ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
  std::set<uint64_t> manipulability, refreshed;
  // Copied by value: a reference would follow each refresh and the comparison below would never
  // see a change. It is taken before the first cycle puts the model at kQ, which is why the
  // refresh in cycle 0 shows up.
  WrenchExtObserverBase::Matrix6N last = f.obs.wrenchExtObserver()->getJacobianTransPinv();
  for (uint64_t k = 0; k <= 31; ++k) {
    // The arm moves 0.01 rad per joint in each cycle; at a standstill a refreshed inverse would
    // equal the old one and go unnoticed.
    f.sensor.joint_positions = kQ + Eigen::VectorXd::Constant(7, 0.01 * static_cast<double>(k));
    // An index is a square root and cannot be negative, so any value other than -1 afterwards
    // means it was computed in this cycle.
    f.state.manipulability.transIndex = -1.0;
    ASSERT_EQ(f.cycle(), QZV_OK);
    if (f.state.manipulability.transIndex != -1.0) manipulability.insert(k);
    const auto& pinv = f.obs.wrenchExtObserver()->getJacobianTransPinv();
    if (pinv != last) refreshed.insert(k);
    last = pinv;
  }
  // Cycles 0 and 30 are multiples of 6 but also of 5, so they go to the Jacobian refresh and the
  // manipulability is skipped. The two calculations never share a cycle.
  EXPECT_EQ(manipulability, (std::set<uint64_t>{6, 12, 18, 24}));
  EXPECT_EQ(refreshed, (std::set<uint64_t>{0, 5, 10, 15, 20, 25, 30}));
}

TEST(QzvObserver, PublishesTorquesPosesAndTcpVelocity) {
  Facade f;
  ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
  f.sensor.joint_velocities.setZero();
  ASSERT_EQ(f.model->updateJointSpaceDynamics(kQ, f.sensor.joint_velocities), QZV_OK);
  // At zero velocity the gravity torque alone explains the measurement, so the 6 Nm taken off
  // joint 1 below is the only external torque.
  f.sensor.joint_torques = f.model->m_gravityTorque;
  f.sensor.joint_torques[1] -= 6.0;
  f.cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
  f.cmd.tau_ext_offset = Eigen::VectorXd::Constant(7, 0.25);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  // Filters that pass signals through: the published sum equals the filtered output.
  EXPECT_LT((f.state.tau_ext_sum - f.state.tau_ext).norm(), 1e-12);
  // The commanded offset is added to the raw estimate with a plus sign: a raw value of 2 would be
  // published as 2.25.
  EXPECT_LT(((f.state.tau_ext_sum - f.obs.tauExtObserver()->getTauExtRaw()).array() - 0.25).abs().maxCoeff(), 1e-12);
  EXPECT_TRUE(f.state.tau_ext_ff.isZero(0.0));
  // A measured torque below gravity gives a positive external torque. Beyond the offset of 0.25,
  // the estimate must have grown by more than 0.5 within five cycles.
  EXPECT_GT(f.state.tau_ext[1], 0.25 + 0.5);

  f.sensor.joint_velocities = Eigen::VectorXd::LinSpaced(7, 0.2, -0.3);
  ASSERT_EQ(f.cycle(), QZV_OK);
  // TCP velocity against the finite difference of the TCP position.
  const double h = 1e-6;
  // Stepping the joints by h times their velocity makes the difference quotient a time derivative,
  // directly comparable with the published velocity.
  ASSERT_EQ(f.model->updateKinematicsOnly(kQ + h * f.sensor.joint_velocities), QZV_OK);
  const Eigen::Vector3d pp = f.model->m_tcpPose.m_pos;
  ASSERT_EQ(f.model->updateKinematicsOnly(kQ - h * f.sensor.joint_velocities), QZV_OK);
  const Eigen::Vector3d pm = f.model->m_tcpPose.m_pos;
  EXPECT_LT((f.state.tcp_vel.head<3>() - (pp - pm) / (2 * h)).norm(), 1e-7);
  // The finite difference left the model away from kQ, and the poses below are compared with zero
  // tolerance.
  ASSERT_EQ(f.model->updateKinematicsOnly(kQ), QZV_OK);
  EXPECT_TRUE(f.state.tcp_pose.isEqual(f.model->m_tcpPose, 0.0, 0.0));
  EXPECT_TRUE(f.state.flange_pose.isEqual(f.model->m_flangePose, 0.0, 0.0));
  EXPECT_TRUE(f.state.end_link_pose.isEqual(f.state.link_poses[6], 0.0, 0.0));
  EXPECT_TRUE(f.state.camera_poses[0].isEqual(f.model->m_camPose, 1e-12, 1e-12));
  // Catches one pose being written to every link, which the end link check alone would let
  // through.
  EXPECT_FALSE(f.state.link_poses[0].isEqual(f.state.link_poses[3], 1e-3, 1e-3));
}

TEST(QzvObserver, CollisionFlagIsKeptWhileDetectionIsOff) {
  Facade f;
  ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
  f.sensor.joint_velocities.setZero();
  ASSERT_EQ(f.model->updateJointSpaceDynamics(kQ, f.sensor.joint_velocities), QZV_OK);
  // A copy, because the torque is needed again after hundreds of cycles have updated the model.
  const Eigen::VectorXd gravity = f.model->m_gravityTorque;
  f.sensor.joint_torques = gravity;
  f.sensor.joint_torques[4] -= 20.0;  // beyond the 5 Nm threshold once the residual has grown
  f.cmd.collision_detection = true;
  for (int k = 0; k < 300; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_TRUE(f.state.collision_detected);
  f.cmd.collision_detection = false;
  f.sensor.joint_torques = gravity;
  for (int k = 0; k < 500; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  // Proves that the next check means something: the residual is far below 5 Nm by now, so a
  // running detector would have cleared the flag.
  EXPECT_LT(f.state.tau_ext.norm(), 1.0);
  EXPECT_TRUE(f.state.collision_detected);
  f.cmd.collision_detection = true;
  // One cycle with detection on is enough to clear the flag: it is kept only because nothing
  // writes it while detection is off, not because a collision latches.
  ASSERT_EQ(f.cycle(), QZV_OK);
  EXPECT_FALSE(f.state.collision_detected);
}

TEST(QzvObserver, CalibrationStatesAtStartUpFollowTheStoredData) {
  using JS = QzvJointTorqueSensorOffsetState;
  using ES = QzvJointPositionLinkEncoderCorrectionState;
  // Zeros of the right length count as nothing stored, which leaves the torque sensor Default but
  // the encoder Uncalibrated. Stored data of the wrong length is ignored without failing init, and
  // the published vectors still have seven entries.
  struct Case {
    const char* what;
    Eigen::VectorXd offsets;
    std::vector<SineFitParams> sine;
    JS torqueState;
    ES encoderState;
  } cases[] = {
      {"nothing stored", Eigen::VectorXd::Zero(7), std::vector<SineFitParams>(7), JS::Default, ES::Uncalibrated},
      {"both stored", Eigen::VectorXd::LinSpaced(7, -0.2, 0.3), std::vector<SineFitParams>(7, SineFitParams(0.01, 0.2, 0.0)),
       JS::Calibrated, ES::Calibrated},
      {"wrong lengths", Eigen::VectorXd::Ones(5), std::vector<SineFitParams>(3, SineFitParams(1, 1, 1)), JS::Default,
       ES::Uncalibrated},
  };
  for (const auto& c : cases) {
    QzvRobotData d = test::obsArmData("rbdyn");
    d.joint_torque_sensor_offsets = c.offsets;
    d.link_encoder_sine_fit_params = c.sine;
    Facade f(d);
    ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK) << c.what;
    // The states reach the output only through a run, so one cycle is needed after init.
    ASSERT_EQ(f.cycle(), QZV_OK) << c.what;
    EXPECT_EQ(f.state.jnt_torque_offset_state, c.torqueState) << c.what;
    EXPECT_EQ(f.state.link_encoder_state, c.encoderState) << c.what;
    EXPECT_EQ(f.state.jnt_torque_offsets.size(), 7) << c.what;
    EXPECT_EQ(f.state.link_encoder_fit.size(), 7u) << c.what;
  }
}

TEST(QzvObserver, CommandsHeldForSeveralCyclesLogEachStateChangeOnce) {
  test::initTestLogger();
  QzvRobotData d = test::obsArmData("rbdyn");
  d.force_sensor.enable = true;
  Facade f(d);
  std::string mk;
  // The mark is set before init, so a state change logged during set-up would be counted too.
  test::logSince("", &mk);
  ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
  const QzvObvCmd sequence[] = {QzvObvCmd::SetForceSensorOffset, QzvObvCmd::SetJointTorqueSensorOffset,
                                QzvObvCmd::SetLinkEncoderCorrection, QzvObvCmd::ResetForceSensor};
  f.cmd.tau_ext_offset = Eigen::VectorXd::Constant(7, 0.1);
  f.cmd.sine_fit_params.assign(7, SineFitParams(0.01, 0.1, 0.0));
  // Each command is held for three cycles, but only the first may log, because the later ones find
  // the state already changed.
  for (QzvObvCmd c : sequence) {
    f.cmd.obv_cmd = c;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
  }
  EXPECT_EQ(f.state.force_sensor_state, QzvForceSensorState::Uncalibrated);
  // The final reset concerns the force sensor alone; the joint torque and encoder calibrations
  // from the earlier commands must survive it.
  EXPECT_EQ(f.state.jnt_torque_offset_state, QzvJointTorqueSensorOffsetState::Calibrated);
  EXPECT_EQ(f.state.link_encoder_state, QzvJointPositionLinkEncoderCorrectionState::Calibrated);
  const auto log = test::logSince(mk, nullptr);
  EXPECT_EQ(test::countEntries(log, "[F/T Sensor] changed state from [Uncalibrated] to [Calibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "[F/T Sensor] changed state from [Calibrated] to [Uncalibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "[Joint Torque Sensor] changed state from [Default] to [Calibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "[Joint Position Link Encoder Correction] changed state from [Uncalibrated] to [Calibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "6Dofs force sensor offset = "), 1);
}

TEST(QzvObserver, SteadyCyclesAllocateNothing) {
  test::initTestLogger();
  for (int wrenchType : {1, 2}) {
    QzvRobotData d = test::obsArmData("rbdyn");
    d.force_sensor.enable = true;
    d.observer_data.tauExtType = 2;
    d.observer_data.wrenchExtType = wrenchType;
    d.observer_data.jntFilterCutoffs.assign(7, CutoffFreqType::FREQ_20);
    d.observer_data.jntFilterType = 2;
    d.tools.push_back(test::toolParams(1.2));
    Facade f(d);
    ASSERT_EQ(f.obs.init(f.model.get()), QZV_OK);
    f.cmd.collision_detection = true;
    // Adds the pseudo-inverse work to the manipulability cycles, so its decompositions are covered
    // as well.
    f.cmd.obv_cmd = QzvObvCmd::ManipulabilityPseudoInverse;
    // Cycles 0 to 30 include each kind of gated work at least once, such as the refresh in cycle 0
    // and the manipulability in cycle 6, so buffers sized on first use are allocated before
    // counting starts.
    for (int k = 0; k < 31; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
    qzv::test::AllocCounter c;
    // Cycles 31 to 61 again reach both kinds, for example the refresh at 35 and the manipulability
    // at 36. The count covers all of cycle(), the model updates included.
    for (int k = 0; k < 31; ++k) ASSERT_EQ(f.cycle(), QZV_OK);
    EXPECT_EQ(c.count(), 0u) << wrenchType;
  }
}

}  // namespace
