// The simulated plant's lean step against the full joint-space update followed
// by the simulation step: same motion over a long torque history on both
// engines, with and without a tool, no heap use, bad input rejected.
#include <gtest/gtest.h>

#include <cmath>

#include "DynTestArm.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using qzv::test::armData;
using qzv::test::makeModel;
using qzv::test::toolParams;

namespace {

/// A torque history that drives every joint through changing directions and
/// speeds: gravity-scale offsets plus sines of different periods.
Eigen::VectorXd torqueAt(int k) {
  Eigen::VectorXd tau(7);
  // Even joints swing around 4 and odd ones around -3. At k = 0 joint 0 gets 4 + 0 + 0.5 = 4.5.
  // The first sine repeats after about 571 steps, the seventh after about 82, so the joints do not
  // move in step.
  for (int i = 0; i < 7; ++i)
    tau[i] = (i % 2 ? -3.0 : 4.0) + 6.0 * std::sin(0.011 * (i + 1) * k + 0.3 * i) + 0.5 * std::cos(0.07 * k);
  return tau;
}

struct PlantCase {
  const char* engine;
  bool withTool;
};

// Holds two models built from the same data and two I/O records with the same start, so that any
// difference in the motion comes from the way the step is computed.
class PlantStep : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override {
    data = armData(GetParam().engine);
    tool = toolParams("gripper", 1.2);
    for (auto* m : {&full, &lean}) {
      *m = makeModel(GetParam().engine);
      ASSERT_EQ((*m)->init(data), QZV_OK);
      if (GetParam().withTool) {
        ASSERT_EQ((*m)->addTool(&tool), QZV_OK);
      }
    }
    // Nonzero starting velocities make the velocity-dependent torques count from the first step.
    const Eigen::VectorXd q0 = Eigen::VectorXd::LinSpaced(7, 0.4, -0.5);
    const Eigen::VectorXd dq0 = Eigen::VectorXd::LinSpaced(7, -0.3, 0.6);
    for (auto* io : {&ioFull, &ioLean}) {
      io->sensor.joint_positions = q0;
      io->sensor.joint_velocities = dq0;
      io->sensor.joint_accelerations = Eigen::VectorXd::Zero(7);
      io->sensor.joint_torques = Eigen::VectorXd::Zero(7);
      io->actuator.joint_torque_cmd = Eigen::VectorXd::Zero(7);
    }
  }
  QzvRobotData data;
  QzvDeviceParams tool;
  std::unique_ptr<QzvDynamicsBase> full, lean;
  QzvIOData ioFull, ioLean;
};

// Each model is fed its own previous output, so small differences can build up over the 400 steps
// of 1 ms instead of being reset.
TEST_P(PlantStep, LeanStepMovesThePlantExactlyAsTheFullUpdate) {
  double moved = 0.0;
  for (int k = 0; k < 400; ++k) {
    ioFull.actuator.joint_torque_cmd = torqueAt(k);
    ioLean.actuator.joint_torque_cmd = torqueAt(k);
    // stepSimulation relies on this update of the model; stepPlant receives positions and
    // velocities itself.
    ASSERT_EQ(full->updateJointSpaceDynamics(ioFull.sensor.joint_positions, ioFull.sensor.joint_velocities), QZV_OK);
    ASSERT_EQ(full->stepSimulation(0.001f, ioFull), QZV_OK);
    // A copy, because the step overwrites the record. The sum of these norms is path length, so
    // motion back and forth still counts.
    const Eigen::VectorXd qBefore = ioLean.sensor.joint_positions;
    ASSERT_EQ(lean->stepPlant(ioLean.sensor.joint_positions, ioLean.sensor.joint_velocities, 0.001f, ioLean), QZV_OK);
    moved += (ioLean.sensor.joint_positions - qBefore).norm();
    ASSERT_LT((ioLean.sensor.joint_positions - ioFull.sensor.joint_positions).norm(), 1e-9) << k;
    ASSERT_LT((ioLean.sensor.joint_velocities - ioFull.sensor.joint_velocities).norm(), 1e-9) << k;
    // The tolerance grows with the acceleration: a norm of 99 allows 1e-7. Torques and the cycle
    // counter below must match exactly.
    ASSERT_LT((ioLean.sensor.joint_accelerations - ioFull.sensor.joint_accelerations).norm(),
              1e-9 * (1.0 + ioFull.sensor.joint_accelerations.norm()))
        << k;
    ASSERT_EQ(ioLean.sensor.joint_torques, ioFull.sensor.joint_torques) << k;
    ASSERT_EQ(ioLean.sensor.servo_cycle, ioFull.sensor.servo_cycle) << k;
    // The mass matrix the lean step used is the full update's.
    ASSERT_LT((lean->m_jntInertia - full->m_jntInertia).norm(), 1e-12 * full->m_jntInertia.norm()) << k;
  }
  EXPECT_GT(moved, 0.1);  // the history really moved the arm
}

TEST_P(PlantStep, LeanStepAllocatesNothing) {
  ioLean.actuator.joint_torque_cmd = torqueAt(3);
  // One step before the counter starts lets buffers reach their final size, so that only repeated
  // steps are measured.
  ASSERT_EQ(lean->stepPlant(ioLean.sensor.joint_positions, ioLean.sensor.joint_velocities, 0.001f, ioLean), QZV_OK);
  qzv::test::AllocCounter c;
  for (int k = 0; k < 5; ++k) {
    ioLean.actuator.joint_torque_cmd[k] += 0.1;  // in place: the command keeps its storage
    ASSERT_EQ(lean->stepPlant(ioLean.sensor.joint_positions, ioLean.sensor.joint_velocities, 0.001f, ioLean), QZV_OK);
  }
  EXPECT_EQ(c.count(), 0u);
}

TEST_P(PlantStep, MismatchedInputIsRejectedAndLeavesTheSensorRecord) {
  struct Case {
    // Each case has one wrong length for a seven-joint arm, with lengths both below and above 7,
    // so a rejection can be traced to a single argument.
    const char* what;
    int q, dq, tau;
  } cases[] = {{"short positions", 6, 7, 7}, {"long velocities", 7, 8, 7}, {"short torque command", 7, 7, 3}};
  for (const auto& c : cases) {
    // A fresh copy for each case keeps ioLean as the reference for the comparison below.
    QzvIOData io = ioLean;
    io.actuator.joint_torque_cmd = Eigen::VectorXd::Ones(c.tau);
    const auto before = io.sensor.servo_cycle;
    EXPECT_NE(lean->stepPlant(Eigen::VectorXd::Zero(c.q), Eigen::VectorXd::Zero(c.dq), 0.001f, io), QZV_OK) << c.what;
    EXPECT_EQ(io.sensor.servo_cycle, before) << c.what;
    EXPECT_EQ(io.sensor.joint_positions, ioLean.sensor.joint_positions) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PlantStep,
                         ::testing::Values(PlantCase{"rbdl", false}, PlantCase{"rbdyn", false},
                                           PlantCase{"rbdl", true}, PlantCase{"rbdyn", true}),
                         [](const auto& info) {
                           // Gives names such as rbdlTool and rbdynBare; GoogleTest requires them
                           // to be unique and free of spaces.
                           return std::string(info.param.engine) + (info.param.withTool ? "Tool" : "Bare");
                         });

}  // namespace
