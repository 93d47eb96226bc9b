/*
 * A spring and damper pull the body towards the target, and the same wrench, negated, goes back to
 * the caller. step works out all forces from the state at the start of the cycle before it
 * advances pose and velocities, and that state persists between calls. The two free functions
 * supply the rotation update and the rotation error.
 */
#include "CVirtualImpedance.h"

#include <cmath>

namespace qzv {

void integrateRotation(const Eigen::Quaterniond& q, const Eigen::Vector3d& w, double dt, Eigen::Quaterniond* result) {
  const double n = w.norm();
  // Below this rate the rotation is left as it is, which also avoids dividing by zero.
  if (n <= 1e-8) {
    *result = q;
    return;
  }
  const double half = 0.5 * n * dt;
  const Eigen::Vector3d axis = std::sin(half) * w / n;
  const Eigen::Quaterniond dq(std::cos(half), axis.x(), axis.y(), axis.z());
  *result = dq * q;
}

void calcOrientationError(const Eigen::Quaterniond& qa, const Eigen::Quaterniond& qb, Eigen::Vector3d* e) {
  const Eigen::Matrix3d m = qb.toRotationMatrix() * qa.toRotationMatrix().transpose();
  const Eigen::Quaterniond q(m);  // trace-based conversion, largest-diagonal branch when needed
  const Eigen::Vector3d v = q.vec();
  const double vn = v.norm();
  if (vn == 0.0) {
    e->setZero();
    return;
  }
  // q and -q are the same rotation; the absolute value here and the sign below pick the shorter
  // way round. A quarter turn has vn = w = 0.7071, so the angle is pi / 2.
  const double angle = 2.0 * std::atan2(vn, std::fabs(q.w()));
  const double sign = q.w() < 0.0 ? -1.0 : 1.0;
  *e = angle * sign * v / vn;
}

QzvSt CVirtualImpedance::init(const VirtualImpedanceParam& param) {
  if (param.m_mass == 0.0 || !std::isfinite(param.m_mass) || !std::isfinite(param.m_inertia.determinant()) ||
      param.m_inertia.determinant() == 0.0) {
    return _QzvErrorHandler(QZV_FAULT, "lib/QzvTeleop/Src/CVirtualImpedance", "init", __LINE__, QZV_FAULT,
                            "the virtual body needs a non-zero mass ({}) and an invertible inertia matrix",
                            param.m_mass);
  }
  // The pose and velocities are not touched; a new object starts at the origin with identity
  // rotation.
  m_param = param;
  return QZV_OK;
}

QzvSt CVirtualImpedance::step(double dt, const Vector6d& W, const Eigen::Vector3d& pd, Eigen::Quaterniond qd,
                              const Vector6d& vd, Vector6d* out) {
  const Eigen::Vector3d F = m_param.m_linearStiffness * (pd - m_p) + m_param.m_linearDamping * (vd.head<3>() - m_v);
  Eigen::Vector3d e;
  calcOrientationError(m_q, qd, &e);
  const Eigen::Vector3d tau = m_param.m_angularStiffness * e + m_param.m_angularDamping * (vd.tail<3>() - m_w);
  const Eigen::Vector3d a = (F + W.head<3>()) / m_param.m_mass;
  // The position moves with the old velocity, so this line has to stay ahead of the velocity
  // update.
  m_p += dt * m_v;
  m_v += dt * a;

  // R is taken before m_q advances, so the way into the body frame and the way back use the same
  // orientation.
  const Eigen::Matrix3d R = m_q.toRotationMatrix();
  const Eigen::Vector3d L = m_param.m_inertia * R.transpose() * m_w;
  const Eigen::Vector3d beta = R.transpose() * (tau + W.tail<3>()) - m_w.cross(L);
  const Eigen::Vector3d alpha = m_param.m_inertia.inverse() * beta;  // 3 x 3: cofactors over the determinant
  integrateRotation(m_q, m_w, dt, &m_q);
  m_w += dt * R * alpha;

  // With a stiffness of 100 N/m and a target 0.02 m ahead, the body is pulled by 2 N and the
  // device feels -2 N.
  out->head<3>() = -F;
  out->tail<3>() = -tau;
  return QZV_OK;
}

}  // namespace qzv
