#include "VisualServoBase.h"

#include "QzvValueBounds.h"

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
bool commandWithinLimits(const Vector6d& vel, double maxLin, double maxAng) {
  // The clamped norms may exceed the limit by rounding.
  constexpr double k_rel = 1e-9;
  return vel.allFinite() && vel.head<3>().norm() <= maxLin * (1.0 + k_rel) &&
         vel.tail<3>().norm() <= maxAng * (1.0 + k_rel);
}

QzvSt refuseUnboundedCommand(Vector6d& vel, double maxLin, double maxAng, const char* law) {
  if (commandWithinLimits(vel, maxLin, maxAng)) return QZV_OK;
  const Vector6d bad = vel;
  vel.setZero();
  return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                          "{} computed a command ({}, {}, {}, {}, {}, {}) that is not finite or exceeds the limits "
                          "{} m/s and {} rad/s; the servo stops",
                          law, bad(0), bad(1), bad(2), bad(3), bad(4), bad(5), maxLin, maxAng);
}

bool imagePointWithinBounds(const CameraIntrParams& cam, const Eigen::Vector2d& px) {
  return bounds::imagePoint(px(0), px(1), static_cast<double>(cam.width), static_cast<double>(cam.height));
}

}  // namespace detail

}  // namespace qzv
