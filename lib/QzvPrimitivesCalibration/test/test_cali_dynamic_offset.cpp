// Dynamic joint torque sensor offset calibration: two plan nodes sweep joints
// 0 and 6 of the simulated arm with planted sensor offsets; the last applies
// the collected offsets to the observer's estimator and writes the record.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>

#include "CPrimitiveCaliJointDynamicTorqueSensorOffset.h"
#include "ObserverEstimators.h"
#include "PerfTestConfigs.h"
#include "PerfTestRig.h"
#include "QzvCaliSensorCommon.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using perftest::PerfSim;

[[maybe_unused]] auto* const g_poolEnv = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

void inputs(CPrimitiveBase& pt, int joint, bool last, const std::vector<double>& offsets,
            const std::vector<double>& stds, const std::string& prefix, double range = 20.0,
            const std::vector<double>& vels = {10.0, 20.0}) {
  pttest::setInput(pt, "testJointIndex", joint);
  pttest::setInput(pt, "testJointPositionUpperBound", range);
  pttest::setInput(pt, "testJointPositionLowerBound", -range);
  pttest::setInput(pt, "targetVelocity", vels);
  pttest::setInput(pt, "gravityDirectionCheck", false);
  pttest::setInput(pt, "sineFitAmplitude", 0.0);
  pttest::setInput(pt, "sineFitPhase", 0.0);
  pttest::setInput(pt, "appendData", false);
  pttest::setInput(pt, "dateTimeString", std::string("uninitialized"));
  pttest::setInput(pt, "trqSensorOffsetAllJnts", offsets);
  pttest::setInput(pt, "trqSensorOffsetStdAllJnts", stds);
  pttest::setInput(pt, "lastTest", last);
  pttest::setInput(pt, "filePrintLevel", 0);
  pttest::setInput(pt, "showTorqueAnalysisDetails", false);
  pttest::setInput(pt, "caliFilePrefix", prefix);
}

/// Observer (the robot's joint torque offset estimator), then one cycle.
bool run(PerfSim& sim, JointTorqueOffsetEstimator& est, CPrimitiveBase& pt) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto* cali = dynamic_cast<const CPrimitiveCaliJointDynamicTorqueSensorOffset*>(&pt);
  for (int k = 0; k < 400000 && !pt.m_terminated; ++k) {
    // Once the offsets are applied the primitive waits, in its own time, for the
    // job writing their record: those cycles run at the control cycle's pace, so
    // a busy machine's slow write is not measured in cycles faster than real time.
    if (cali != nullptr && cali->m_isResultApplied) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Eigen::VectorXd off;
    QzvJointTorqueSensorOffsetState s;
    if (est.run(sim.obvCmd, &s, &off) != QZV_OK) return false;
    sim.obv.jnt_torque_offset_state = s;
    if (sim.cycle(pt) != QZV_OK) return false;
    if (std::chrono::steady_clock::now() > end) return false;
    if (k % 64 == 0) std::this_thread::yield();
  }
  return pt.m_terminated;
}

}  // namespace

TEST(CaliJointDynamicTorqueSensorOffset, TwoNodesCollectAndTheLastAppliesTheOffsets) {
  test::TempWorkDir work("cali_dyn");
  PerfSim sim;
  sim.data.calibration_folder = work.str();
  sim.imp.sensorOffset[0] = 0.42;
  sim.imp.sensorOffset[6] = -0.31;
  JointTorqueOffsetEstimator est;
  ASSERT_EQ(est.init(Eigen::VectorXd::Zero(7)), QZV_OK);  // "Calibrated" with zero offsets
  sim.obv.jnt_torque_offset_state = est.getState();

  auto first = sim.make<CPrimitiveCaliJointDynamicTorqueSensorOffset>(
      perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET"));
  inputs(*first, 0, false, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0), "Static_");
  ASSERT_EQ(first->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ResetJointTorqueSensors);
  ASSERT_TRUE(run(sim, est, *first));
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ResetJointTorqueSensors);  // untouched beyond the reset
  EXPECT_FALSE(std::filesystem::exists(work.str() + "cali_jointTorqueSensorOffset.cali"));
  ASSERT_EQ(first->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NEAR(first->m_trqSensorOffsets[0], 0.42, 0.05);

  // The plan hands the vectors on; the observer is still "Uncalibrated", so no new reset.
  auto second = sim.make<CPrimitiveCaliJointDynamicTorqueSensorOffset>(
      perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET"));
  inputs(*second, 6, true, first->m_trqSensorOffsets, first->m_trqSensorOffsetStds, "Static_");
  sim.obvCmd.obv_cmd = QzvObvCmd::Idle;
  ASSERT_EQ(second->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::Idle);
  ASSERT_TRUE(run(sim, est, *second));
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::Idle);
  EXPECT_EQ(est.getState(), QzvJointTorqueSensorOffsetState::Calibrated);
  const Eigen::VectorXd& applied = est.getOffset();
  EXPECT_NEAR(applied[0], 0.42, 0.05);
  EXPECT_NEAR(applied[6], -0.31, 0.05);
  for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(applied[i], calisensor::round2(applied[i])) << i;
  EXPECT_TRUE(std::filesystem::exists(work.str() + "cali_jointTorqueSensorOffset.cali"));
  ASSERT_EQ(second->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST(CaliJointDynamicTorqueSensorOffset, AnOffsetFarTooLargeIsNotApplied) {
  test::TempWorkDir work("cali_dyn2");
  PerfSim sim;
  sim.data.calibration_folder = work.str();
  sim.data.links[1].jointMaxTorque = 3.0;  // joint 0: limit 0.3 Nm
  sim.imp.sensorOffset[0] = 0.6;
  JointTorqueOffsetEstimator est;
  ASSERT_EQ(est.init(Eigen::VectorXd::Zero(7)), QZV_OK);
  sim.obv.jnt_torque_offset_state = est.getState();
  auto pt = sim.make<CPrimitiveCaliJointDynamicTorqueSensorOffset>(
      perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET"));
  inputs(*pt, 0, true, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0), "Static_");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  EXPECT_FALSE(run(sim, est, *pt));
  EXPECT_TRUE(test::logContains("torque offset [0] is way too large"));
  EXPECT_NE(est.getState(), QzvJointTorqueSensorOffsetState::Calibrated);
  EXPECT_FALSE(std::filesystem::exists(work.str() + "cali_jointTorqueSensorOffset.cali"));
  (void)pt->exit(sim.states, &sim.cmds);
}

// A target velocity whose sweep leaves too few samples on its constant-velocity part (the
// analysis needs 100 each way) has measured nothing: the offset comes from the others, and
// with none left the calibration fails with the reason and applies nothing.
TEST(CaliJointDynamicTorqueSensorOffset, OnlyVelocitiesWithEnoughSamplesGiveTheOffset) {
  struct Case {
    const char* name;
    double range;  // deg each way
    std::vector<double> vels;
    bool found;
  };
  const Case cases[] = {
      {"10 deg/s measured, 30 deg/s too fast for +-20 deg", 20.0, {10.0, 30.0}, true},
      {"8 and 12 deg/s both too fast for +-3 deg", 3.0, {8.0, 12.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempWorkDir work("cali_dyn_few");
    PerfSim sim;
    sim.data.calibration_folder = work.str();
    sim.imp.sensorOffset[0] = 0.42;
    JointTorqueOffsetEstimator est;
    ASSERT_EQ(est.init(Eigen::VectorXd::Zero(7)), QZV_OK);
    sim.obv.jnt_torque_offset_state = est.getState();
    auto pt = sim.make<CPrimitiveCaliJointDynamicTorqueSensorOffset>(
        perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET"));
    inputs(*pt, 0, true, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0), "Static_", c.range, c.vels);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    test::clearLog();
    EXPECT_EQ(run(sim, est, *pt), c.found);
    if (c.found) {
      EXPECT_EQ(est.getState(), QzvJointTorqueSensorOffsetState::Calibrated);
      EXPECT_NEAR(est.getOffset()[0], 0.42, 0.05);
    } else {
      EXPECT_TRUE(test::logContains("no target velocity gave enough samples each way"));
      EXPECT_NE(est.getState(), QzvJointTorqueSensorOffsetState::Calibrated);
      EXPECT_FALSE(std::filesystem::exists(work.str() + "cali_jointTorqueSensorOffset.cali"));
    }
    (void)pt->exit(sim.states, &sim.cmds);
  }
}

}  // namespace qzv
