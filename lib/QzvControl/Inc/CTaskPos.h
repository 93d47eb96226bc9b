#pragma once
// Position task: drives the position of a control point on one link towards a
// goal position with a goal velocity (three translational degrees of freedom).
#include <Eigen/Core>

#include "CTaskBase.h"

namespace qzv {

class CTaskPos : public CTaskBase {
public:
  CTaskPos();
  ~CTaskPos() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  Eigen::Vector3d m_curPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_curVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalPos = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_goalVel = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_feedbackAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_cmdAcc = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_taskForce = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_integralForce = Eigen::Vector3d::Zero();
};

/// Position task whose feedback acceleration becomes joint torque through the
/// joint-space inertia and the pseudo-inverse of the task Jacobian.
class CTaskPosAccelBasedTorqueMode : public CTaskPos {
public:
  CTaskPosAccelBasedTorqueMode();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

private:
  Eigen::MatrixXd m_jjt;      // J J^T
  Eigen::MatrixXd m_jjtInv;   // its smooth pseudo-inverse
  Eigen::MatrixXd m_jPinv;    // J^+ (n x 3)
  Eigen::VectorXd m_jointAcc; // J^+ a
  Eigen::VectorXd m_work;     // n
};

}  // namespace qzv
