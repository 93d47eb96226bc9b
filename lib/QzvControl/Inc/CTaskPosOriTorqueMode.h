#pragma once
// Torque-mode variants of the position and orientation task.
#include "CTaskPosOri.h"

namespace qzv {

/// On the real arm adds a share of the angular feedback acceleration to the task
/// force and a joint velocity-damping torque.
class CTaskPosOriTorqueMode : public CTaskPosOri {
public:
  static const double k_jntVelDampingCoeff[7];

  CTaskPosOriTorqueMode();
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;
};

/// Turns the commanded task acceleration into joint torque through the
/// joint-space inertia and the pseudo-inverse of the task Jacobian.
class CTaskPosOriAccelBasedTorqueMode : public CTaskPosOri {
public:
  CTaskPosOriAccelBasedTorqueMode();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeTaskForce(const QzvSensorData& sensor) override;

private:
  Eigen::MatrixXd m_jjt;       // 6 x 6
  Eigen::MatrixXd m_jjtInv;    // 6 x 6
  Eigen::MatrixXd m_jPinv;     // n x 6
  Eigen::MatrixXd m_w;         // M J^+, n x 6
};

}  // namespace qzv
