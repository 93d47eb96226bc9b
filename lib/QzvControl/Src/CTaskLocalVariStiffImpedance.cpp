#include "CTaskLocalVariStiffImpedance.h"

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_LOCALVARISTIFF_IMPEDANCE, CTaskLocalVariStiffImpedance)

CTaskLocalVariStiffImpedance::CTaskLocalVariStiffImpedance() {
  m_type = QzvTaskType::TASK_LOCALVARISTIFF_IMPEDANCE;
  m_localStiffnessRot.setIdentity();
}

QzvSt CTaskLocalVariStiffImpedance::setLocalStiffness(const Eigen::Matrix3d& rotation,
                                                      const Eigen::VectorXd& stiffness) {
  if (stiffness.size() != 6) return _QZV_ERROR_UI(QZV_FAULT, "stiffness size is not right.");
  m_localStiffnessRot = rotation;
  m_taskParams.kp = stiffness;
  return QZV_OK;
}

QzvSt CTaskLocalVariStiffImpedance::computeTaskForce(const QzvSensorData& sensor) {
  if (m_poseError.size() != 6) m_poseError = Eigen::VectorXd::Zero(6);
  const QzvSt st = CTaskPosOriImpedance::computeTaskForce(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_taskParams.kp.size() != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp gains", m_taskParams.name);
  Matrix6d R6 = Matrix6d::Zero();
  R6.topLeftCorner<3, 3>() = m_localStiffnessRot;
  R6.bottomRightCorner<3, 3>() = m_localStiffnessRot;
  const Eigen::Matrix<double, 6, 1> kp = m_taskParams.kp;
  const Matrix6d kLocal = R6 * kp.asDiagonal() * R6.transpose();
  const Eigen::Map<const Eigen::Matrix<double, 6, 1>> e(m_poseError.data());
  m_taskForce += kLocal * e;
  return QZV_OK;
}

}  // namespace qzv
