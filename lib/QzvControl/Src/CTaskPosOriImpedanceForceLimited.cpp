/*
 * Runs the impedance law and then limits each component of the resulting wrench on its own. The
 * limits start at infinity, so an axis stays unlimited until setMaxControlWrench gives it a value.
 * In pcl mode the wrench passes through unlimited.
 */
#include "CTaskPosOriImpedanceForceLimited.h"

#include <cmath>
#include <limits>

#include "CTaskRegistry.h"

namespace qzv {

const Eigen::Matrix<double, 6, 1> k_maxControlWrenchLowerBound =
    (Eigen::Matrix<double, 6, 1>() << 1.0, 1.0, 1.0, 0.2, 0.2, 0.2).finished();

namespace {
// Below this magnitude a force component is never rescaled.
constexpr double k_minLimitedForce = 0.001;
}  // namespace

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_IMPEDANCE_FORCELIMITED, CTaskPosOriImpedanceForceLimited)

CTaskPosOriImpedanceForceLimited::CTaskPosOriImpedanceForceLimited() {
  m_type = QzvTaskType::TASK_POS_ORI_IMPEDANCE_FORCELIMITED;
  m_maxControlWrench.setConstant(std::numeric_limits<double>::infinity());
}

QzvSt CTaskPosOriImpedanceForceLimited::computeTaskForce(const QzvSensorData& sensor) {
  const QzvSt st = CTaskPosOriImpedanceBase::computeTaskForce(sensor);
  if (st != QZV_OK) return st;
  if (!m_pclMode) {
    for (int i = 0; i < 6; ++i) {
      const double m = std::abs(m_taskForce[i]);
      // The sign is kept: -50 with a limit of 20 becomes -20. Axes are limited separately, so the
      // direction of the force can change, as when (50, 10, 0) becomes (20, 10, 0).
      if (m >= k_minLimitedForce && m >= m_maxControlWrench[i]) m_taskForce[i] = m_taskForce[i] * m_maxControlWrench[i] / m;
    }
  }
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceForceLimited::setMaxControlWrench(const double& value, int axis) {
  if (axis < 0 || axis >= 6) return _QZV_ERROR(QZV_FAULT, "control wrench axis {:d} is not between 0 and 5", axis);
  // Written as a negated comparison so that NaN is refused too.
  if (!(value >= k_maxControlWrenchLowerBound[axis]))
    return _QZV_ERROR_UI(QZV_FAULT, "maxControlWrench input contains value below the allowed lower bound");
  m_maxControlWrench[axis] = value;
  return QZV_OK;
}

}  // namespace qzv
