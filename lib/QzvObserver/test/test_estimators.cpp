// Data pool statistics against a brute-force window, the torque bias learnt at
// rest, the sensor-offset and encoder-correction estimators with their commands
// and log lines, and the camera poses.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <random>

#include "ObsTestArm.h"
#include "ObserverEstimators.h"

using namespace qzv;

namespace {

struct Arm {
  Arm() : data(test::obsArmData("rbdyn")), model(test::makeModel("rbdyn")) {
    EXPECT_EQ(model->init(data), QZV_OK);
    EXPECT_EQ(model->updateKinematicsOnly(Eigen::VectorXd::LinSpaced(7, 0.2, -0.8)), QZV_OK);
  }
  QzvRobotData data;
  std::unique_ptr<QzvDynamicsBase> model;
};

TEST(ExtJntTrqDataPool, StatisticsFollowTheSlidingWindowFromTheFirstSample) {
  ExtJntTrqDataPool pool(500);
  // The first sample is the minimum and the maximum: the range is 0, not a
  // distance to the start values.
  pool.updateDataPool(-3.5);
  EXPECT_EQ(pool.minimum, -3.5);
  EXPECT_EQ(pool.maximum, -3.5);
  EXPECT_EQ(pool.range, 0.0);
  pool.updateDataPool(-2.0);  // rising samples still make a real range
  EXPECT_EQ(pool.minimum, -3.5);
  EXPECT_EQ(pool.range, 1.5);

  pool.reset();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::deque<double> window;
  for (int k = 0; k < 1300; ++k) {
    // A sharp peak at k = 100 leaves the window at k = 600 and the maximum is recomputed.
    const double x = k == 100 ? 50.0 : (k == 200 ? -40.0 : u(rng));
    pool.updateDataPool(x);
    window.push_back(x);
    if (window.size() > 500) window.pop_front();
    ASSERT_EQ(pool.size(), window.size());
    const auto [mn, mx] = std::minmax_element(window.begin(), window.end());
    ASSERT_EQ(pool.minimum, *mn) << k;
    ASSERT_EQ(pool.maximum, *mx) << k;
    ASSERT_EQ(pool.range, *mx - *mn);
    const double mean = std::accumulate(window.begin(), window.end(), 0.0) / static_cast<double>(window.size());
    ASSERT_NEAR(pool.mean, mean, 1e-12) << k;
    ASSERT_EQ(pool.sample(0), window.front());
  }
}

TEST(DynamicJntTrqBias, LearnsTheWindowMeanOnlyWhileStaticQuietAndWithinLimit) {
  Arm arm;
  DynamicJntTrqBias bias;
  EXPECT_NE(bias.init(arm.model.get(), Eigen::VectorXd::Ones(6)), QZV_OK);
  EXPECT_NE(bias.init(nullptr, Eigen::VectorXd::Ones(7)), QZV_OK);
  ASSERT_EQ(bias.init(arm.model.get(), -Eigen::VectorXd::Constant(7, 1.0)), QZV_OK);  // limits taken as magnitudes
  QzvSensorData moving, still;
  moving.joint_velocities = Eigen::VectorXd::Zero(7);
  moving.joint_velocities[2] = 0.10471975511965978;  // exactly 6 deg/s counts as moving
  still.joint_velocities = Eigen::VectorXd::Constant(7, 0.01);
  Eigen::VectorXd tau(7), out;
  tau << 0.4, -0.6, 0.2, 1.2, 0.0, 0.3, -0.1;  // joint 3 beyond its limit
  Eigen::VectorXd noisy = tau;
  for (int k = 0; k < 1200; ++k) {
    noisy[5] = tau[5] + (k % 2 == 0 ? 0.16 : -0.16);  // range above 0.3 on joint 5: too noisy
    ASSERT_EQ(bias.run(k < 600 ? moving : still, noisy, out), QZV_OK);
    if (k == 599) {
      EXPECT_TRUE(out.isZero(0.0));
    }
  }
  Eigen::VectorXd expect = tau;
  expect[3] = 0.0;
  expect[5] = 0.0;
  EXPECT_LT((out - expect).norm(), 1e-12);
  EXPECT_NE(bias.run(still, Eigen::VectorXd::Zero(6), out), QZV_OK);
}

TEST(JointTorqueOffsetEstimator, CommandsStatesAndLogLines) {
  test::initTestLogger();
  std::string mk;
  test::logSince("", &mk);
  JointTorqueOffsetEstimator e;
  EXPECT_EQ(e.getState(), QzvJointTorqueSensorOffsetState::Default);
  ASSERT_EQ(e.init(Eigen::VectorXd::Zero(7)), QZV_OK);  // no stored calibration
  EXPECT_EQ(e.getState(), QzvJointTorqueSensorOffsetState::Default);
  QzvObvCmdData cmd;
  QzvJointTorqueSensorOffsetState state;
  Eigen::VectorXd offset;
  cmd.obv_cmd = QzvObvCmd::SetJointTorqueSensorOffset;
  cmd.tau_ext_offset = Eigen::VectorXd::LinSpaced(7, 0.1, 0.7);
  ASSERT_EQ(e.run(cmd, &state, &offset), QZV_OK);
  ASSERT_EQ(e.run(cmd, &state, &offset), QZV_OK);  // the same command again: logged once
  EXPECT_EQ(state, QzvJointTorqueSensorOffsetState::Calibrated);
  EXPECT_EQ(offset, cmd.tau_ext_offset);
  cmd.tau_ext_offset = Eigen::VectorXd::Ones(5);  // wrong length: refused
  ASSERT_EQ(e.run(cmd, &state, &offset), QZV_OK);
  EXPECT_EQ(offset, Eigen::VectorXd::LinSpaced(7, 0.1, 0.7));
  cmd.obv_cmd = QzvObvCmd::ResetJointTorqueSensors;
  ASSERT_EQ(e.run(cmd, &state, &offset), QZV_OK);
  EXPECT_EQ(state, QzvJointTorqueSensorOffsetState::Uncalibrated);
  EXPECT_EQ(offset, Eigen::VectorXd::Zero(7));
  EXPECT_NE(e.run(cmd, nullptr, &offset), QZV_OK);
  const auto log = test::logSince(mk, nullptr);
  EXPECT_EQ(test::countEntries(log, "[Joint Torque Sensor] changed state from [Default] to [Calibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "[Joint Torque Sensor] changed state"), 1);  // the reset is not logged
  EXPECT_EQ(test::countEntries(log, "joint torque sensor offset of 5 entries refused"), 1);
}

TEST(JointPositionLinkEncoderCorrectionEstimator, CommandsStatesAndOutputSize) {
  test::initTestLogger();
  std::string mk;
  test::logSince("", &mk);
  JointPositionLinkEncoderCorrectionEstimator e;
  ASSERT_EQ(e.init(std::vector<SineFitParams>(7)), QZV_OK);  // nothing stored
  EXPECT_EQ(e.getState(), QzvJointPositionLinkEncoderCorrectionState::Uncalibrated);
  QzvObvCmdData cmd;
  QzvJointPositionLinkEncoderCorrectionState state;
  std::vector<SineFitParams> out(7);
  cmd.obv_cmd = QzvObvCmd::SetLinkEncoderCorrection;
  cmd.sine_fit_params.assign(7, SineFitParams(0.01, 0.5, -0.02));
  ASSERT_EQ(e.run(cmd, &state, &out), QZV_OK);
  EXPECT_EQ(state, QzvJointPositionLinkEncoderCorrectionState::Calibrated);
  EXPECT_EQ(out[6].phase, 0.5);
  cmd.sine_fit_params.assign(3, SineFitParams(9, 9, 9));  // wrong length: refused
  ASSERT_EQ(e.run(cmd, &state, &out), QZV_OK);
  EXPECT_EQ(out[0].amplitude, 0.01);
  std::vector<SineFitParams> shortOut(6, SineFitParams(4, 4, 4));
  EXPECT_NE(e.run(cmd, &state, &shortOut), QZV_OK);  // never written past its end
  EXPECT_EQ(shortOut[5].amplitude, 4.0);
  cmd.obv_cmd = QzvObvCmd::ResetLinkEncoderCorrection;
  ASSERT_EQ(e.run(cmd, &state, &out), QZV_OK);
  EXPECT_EQ(state, QzvJointPositionLinkEncoderCorrectionState::Uncalibrated);
  EXPECT_EQ(out[6].amplitude, 0.0);
  EXPECT_EQ(out.size(), 7u);
  const auto log = test::logSince(mk, nullptr);
  EXPECT_EQ(test::countEntries(log, "[Joint Position Link Encoder Correction] changed state from [Uncalibrated] to [Calibrated]"), 1);
  EXPECT_EQ(test::countEntries(log, "[Joint Position Link Encoder Correction] changed state"), 1);
}

TEST(CamMotionEstimator, MountedCameraFollowsItsLinkAndWorldCameraStaysPut) {
  Arm arm;
  CamMotionEstimator e;
  EXPECT_NE(e.init(nullptr, arm.data.cameras), QZV_OK);
  ASSERT_EQ(e.init(arm.model.get(), arm.model->m_robotData.cameras), QZV_OK);
  std::vector<QzvFrame> poses(2);
  ASSERT_EQ(e.getMultiCameraPose(&poses), QZV_OK);
  // The in-hand camera is on the end link: the model's own camera pose.
  EXPECT_TRUE(poses[0].isEqual(arm.model->m_camPose, 1e-12, 1e-12));
  EXPECT_TRUE(poses[1].isEqual(arm.data.cameras[1].poseInLink, 0.0, 0.0));
  std::vector<QzvFrame> wrong(3);
  EXPECT_NE(e.getMultiCameraPose(&wrong), QZV_OK);
  QzvFrame p;
  EXPECT_NE(e.computeCameraPose(2, &p), QZV_OK);
  EXPECT_NE(e.computeCameraPose(0, nullptr), QZV_OK);
}

}  // namespace
