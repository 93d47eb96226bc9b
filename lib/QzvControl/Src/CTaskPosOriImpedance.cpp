#include "CTaskPosOriImpedance.h"

#include "CTaskRegistry.h"
#include "ImpedanceLaw.h"

namespace qzv {

const Eigen::Matrix<double, 6, 1> k_defaultMaxContactWrench =
    (Eigen::Matrix<double, 6, 1>() << 100.0, 100.0, 100.0, 30.0, 30.0, 30.0).finished();

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_IMPEDANCE, CTaskPosOriImpedance)

CTaskPosOriImpedance::CTaskPosOriImpedance() {
  m_type = QzvTaskType::TASK_POS_ORI_IMPEDANCE;
  m_maxContactWrench = k_defaultMaxContactWrench;
  m_enableMaxContactWrench = false;
  m_filteredKp = Eigen::VectorXd::Zero(6);
  if (m_stiffnessFilter.init(CutoffFreqType::FREQ_NONE, FIRST_ORDER) != QZV_OK) _QZV_ERROR(QZV_FAULT);
}

QzvSt CTaskPosOriImpedance::computeTaskForce(const QzvSensorData& sensor) {
  return detail::impedanceTaskForce(*this, sensor);
}

QzvSt CTaskPosOriImpedance::computePoseVelError() { return detail::impedancePoseVelError(*this); }

QzvSt CTaskPosOriImpedance::getStiffnessMatrix(Matrix6d& K) { return detail::impedanceStiffness(m_taskParams, m_stiffnessFilter, m_filteredKp, K); }

QzvSt CTaskPosOriImpedance::setMaxContactWrench(const Vector6d& wrench) {
  return detail::impedanceSetMaxContactWrench(*this, wrench);
}

}  // namespace qzv
