#pragma once
// Zeroes the wrist force/torque sensor and the joint torque sensors while the
// arm holds still: over N = "dataCollectionTime" x 1000 cycles it averages the
// raw wrench minus the mounted tool's gravity wrench (sensor frame) and the
// measured joint torque minus the model's gravity torque, then hands both
// means to the observer ("Set offset to 6D force sensor"). Optionally it waits
// first until the joints have been still for ten cycles. Waits for the arm and
// for the observer end with an error after their time-outs.
// execute allocates nothing in steady state.
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveHold.h"

namespace qzv {

class CPrimitiveCaliCartForceSensor : public CPrimitiveHold {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  /// Joint speed above which the arm is moving, rad/s.
  static constexpr double k_staticVel = 0.001;
  /// Longest wait for a still arm, s of primitive time.
  static constexpr double k_staticTimeout = 30.0;

  CPrimitiveCaliCartForceSensor();
  ~CPrimitiveCaliCartForceSensor() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Writes no state parameter.
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Gravity wrench of the mounted tool in the flange (sensor) frame; zero without a tool.
  QzvSt toolGravityWrench(Vector6d* w) const;

  bool m_finished = false;
  bool m_wrenchDone = false;
  bool m_jntTrqDone = false;
  Vector6d m_wrenchSum = Vector6d::Zero();
  Eigen::VectorXd m_jntTrqSum;
  std::int32_t m_wrenchCount = 0;
  std::int32_t m_jntTrqCount = 0;
  Vector6d m_wrenchOffset = Vector6d::Zero();
  Eigen::VectorXd m_jntTrqOffset;
  bool m_hasWrenchSensor = false;
  bool m_enableStaticCheck = false;
  bool m_staticReached = false;
  std::int32_t m_staticCounter = 0;
  std::int32_t m_sampleNum = 1000;

private:
  QzvSt takeWrenchSample(const QzvSensorData& sensor);
  QzvSt takeJointTorqueSample(const QzvSensorData& sensor);
  double m_stageStart = 0.0;  // primitive time at which the current wait began
  QzvForceSensorState m_lastState = QzvForceSensorState::Uncalibrated;
  bool m_offsetSent = false;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
};

}  // namespace qzv
