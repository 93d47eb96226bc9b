#include "CTaskPosOriForceCap.h"

#include <cmath>

#include "CTaskRegistry.h"

namespace qzv {
namespace {
using Matrix6d = Eigen::Matrix<double, 6, 6>;
// Below this the force along the direction is taken as not reacting to the
// acceleration along it.
constexpr double k_tinyForceGain = 1e-12;
}  // namespace

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_FORCECAP, CTaskPosOriForceCap)

CTaskPosOriForceCap::CTaskPosOriForceCap() {
  m_type = QzvTaskType::TASK_POS_ORI_FORCECAP;
  m_forceCap = 10.0;
}

QzvSt CTaskPosOriForceCap::computeTaskForce(const QzvSensorData& sensor) {
  const auto& kp = m_taskParams.kp;
  const auto& kv = m_taskParams.kv;
  if (kp.size() < 6 || kv.size() < 6 || m_taskInertia.rows() != 6 || m_taskInertia.cols() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp and kv gains and a 6 x 6 task inertia", m_taskParams.name);
  Vector6d ad;
  auto ratio = [&](int k, double err) { return kv[k] != 0.0 ? kp[k] / kv[k] * err : 0.0; };
  if (m_limitVel) {
    Eigen::Vector3d u;
    for (int i = 0; i < 3; ++i) u[i] = ratio(i, m_goalPos[i] - m_curPos[i]);
    const double un = u.norm();
    const double nu = un > 0.0 ? std::min(1.0, m_maxLinVel / un) : 1.0;
    for (int i = 0; i < 3; ++i) ad[i] = kv[i] * (nu * u[i] - m_curLinVel[i]);
  } else {
    for (int i = 0; i < 3; ++i)
      ad[i] = kp[i] * (m_goalPos[i] - m_curPos[i]) + m_goalLinAcc[i] + kv[i] * (m_goalLinVel[i] - m_curLinVel[i]);
  }
  Eigen::Vector3d e;
  e.noalias() = m_eMatrixT4 * m_goalQuat;
  Eigen::Vector3d w;
  for (int i = 0; i < 3; ++i) w[i] = ratio(3 + i, e[i]);
  const double wn = w.norm();
  const double nu = wn > 0.0 ? std::min(1.0, m_maxAngVel / wn) : 1.0;
  for (int i = 0; i < 3; ++i) ad[3 + i] = kv[3 + i] * (nu * w[i] - m_curAngVel[i]);
  m_desiredAcc = ad;

  Vector6d F;
  const QzvSt st = capDesiredLinearForce(ad, F);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_taskForce = F;
  return QZV_OK;
}

QzvSt CTaskPosOriForceCap::capDesiredLinearForce(const Vector6d& a, Vector6d& force) const {
  if (m_taskInertia.rows() != 6 || m_taskInertia.cols() != 6)
    return _QZV_ERROR(QZV_FAULT, "task inertia is not 6 x 6");
  const Matrix6d lambda = m_taskInertia;
  const Eigen::Vector3d& n = m_forceCapDir;
  const double c = m_forceCap;
  const Vector6d F0 = lambda * a;
  const double s = n.dot(F0.head<3>());
  if (std::abs(s) <= c) {
    force = F0;
    return QZV_OK;
  }
  const double sigma = s > 0.0 ? 1.0 : -1.0;
  Matrix6d P = Matrix6d::Zero();
  P.topLeftCorner<3, 3>() = n * n.transpose();
  const Matrix6d I = Matrix6d::Identity();
  const Vector6d across = (I - P) * a;
  const Vector6d along = P * a;
  const Vector6d q = P * (lambda * across);  // force along n from the acceleration across it
  const Vector6d w = P * (lambda * along);   // force along n from the acceleration along it
  // Scale the acceleration along n so that the force along n equals the cap:
  // n.q + rho n.w = sigma c, with rho kept non-negative so the motion along n is
  // only slowed, never reversed.
  const double nq = n.dot(q.head<3>());
  const double nw = n.dot(w.head<3>());
  double rho = 0.0;
  if (std::abs(nw) > k_tinyForceGain) rho = std::max(0.0, (sigma * c - nq) / nw);
  force = lambda * (across + rho * along);
  // The acceleration across n may press harder than the cap by itself: take the
  // excess off the force along n.
  const double nn = n.squaredNorm();
  const double sf = n.dot(force.head<3>());
  if (std::abs(sf) > c && nn > 0.0) {
    const double target = sf > 0.0 ? c : -c;
    force.head<3>() -= ((sf - target) / nn) * n;
  }
  return QZV_OK;
}

}  // namespace qzv
