#include "VisualServoBase.h"

namespace qzv {

QzvSt VisualServoBase::init(const Vector6d& gains, double maxLinVel, double maxAngVel) {
  m_gains = gains;
  m_maxLinVel = maxLinVel;
  m_maxAngVel = maxAngVel;
  m_isInit = true;
  return QZV_OK;
}

void VisualServoBase::reset() {
  m_isInit = false;
  m_isCamIntrSet = false;
}

QzvSt IBVSBase::computeInverseMatrix(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv) const {
  if (Ainv == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  detail::truncatedPseudoInverse(A, *Ainv);
  return QZV_OK;
}

namespace detail {
void clampVelocity(Vector6d& vel, double maxLin, double maxAng) {
  const double lin = vel.head<3>().norm();
  if (lin > maxLin) vel.head<3>() *= (lin > 0.0 ? maxLin / lin : 0.0);
  const double ang = vel.tail<3>().norm();
  if (ang > maxAng) vel.tail<3>() *= (ang > 0.0 ? maxAng / ang : 0.0);
}
}  // namespace detail

}  // namespace qzv
