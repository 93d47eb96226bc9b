#pragma once
// Passes directly commanded joint torques of selected joints through the
// controller, with optional friction compensation per joint.
#include "CTaskBase.h"

namespace qzv {

class CTaskJointTorque : public CTaskBase {
public:
  CTaskJointTorque();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Clears commands, ratios and the selection.
  QzvSt reset();
  /// Selects joint `jnt` (from 0) and sets its command and friction ratio.
  QzvSt setJointTorqueCmd(unsigned int jnt, double torque, double ratio);
  /// Selects every joint, sets all commands and one friction ratio for all.
  QzvSt setAllJointsTorqueCmd(const Eigen::VectorXd& torque, double ratio);
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  Eigen::VectorXd m_jntTorqueCmd;       // N m per joint
  Eigen::VectorXd m_frictionCompRatio;  // factor on each joint's friction torque

private:
  Eigen::VectorXd m_dir;
  Eigen::VectorXd m_force;
};

}  // namespace qzv
