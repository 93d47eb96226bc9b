#pragma once
// The impedance force law shared by the impedance task and its force-limited
// sibling (both carry the same members under the same names).
#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/SVD>

#include "CTaskPosOriImpedance.h"
#include "QzvMathDefs.h"

namespace qzv::detail {

template <class Task>
QzvSt impedanceTaskForce(Task& t, const QzvSensorData& sensor) {
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  QzvSt st = t.computePoseVelError();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const auto& kv = t.m_taskParams.kv;
  const auto& ki = t.m_taskParams.ki;
  const auto& maxI = t.m_taskParams.maxIForce;
  if (kv.size() < 6 || t.m_taskInertiaInv.rows() != 6 || t.m_taskInertiaInv.cols() != 6 || t.m_poseError.size() != 6 ||
      t.m_velError.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kv gains and a 6 x 6 task inertia", t.m_taskParams.name);

  if (t.m_taskVel.size() != 6) t.m_taskVel.resize(6);
  t.m_taskVel.template head<3>() = t.m_curLinVel;
  t.m_taskVel.template tail<3>() = t.m_curAngVel;
  Vector6d ad;
  ad << t.m_goalLinAcc, t.m_goalAngAcc;
  t.m_desiredAcc = ad;

  // L L^T = J M^-1 J^T. A failed factorisation (a configuration where the
  // inverse task inertia is not positive definite) would give a meaningless
  // damping design: report it and keep the previous task force.
  const Matrix6d lambdaInv = t.m_taskInertiaInv;
  const Eigen::LLT<Matrix6d> llt(lambdaInv);
  if (llt.info() != Eigen::Success)
    return _QZV_ERROR(QZV_FAULT, "Cholesky factorisation of the inverse task inertia failed in task {:s}",
                      t.m_taskParams.name);
  const Matrix6d U = llt.matrixU();

  Matrix6d K;
  st = t.getStiffnessMatrix(K);
  if (st != QZV_OK) return _QZV_ERROR(st);

  const Eigen::Map<const Vector6d> e(t.m_poseError.data());
  const Eigen::Map<const Vector6d> ed(t.m_velError.data());
  if (t.m_enableMaxContactWrench) {
    for (int i = 0; i < 6; ++i) {
      const double f = std::abs(K(i, i) * e[i]);
      if (f > t.m_maxContactWrench[i]) {
        K(i, i) = K(i, i) * t.m_maxContactWrench[i] / f;
        ad[i] = 0.0;
      }
    }
    t.m_desiredAcc = ad;
  }

  // Double diagonalisation of K against the task inertia.
  const Matrix6d A = U * K * U.transpose();
  const Eigen::JacobiSVD<Matrix6d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Matrix6d& V = svd.matrixU();
  const Vector6d sigma = svd.singularValues();
  const Matrix6d Uinv = U.template triangularView<Eigen::Upper>().solve(Matrix6d::Identity());
  const Matrix6d B = Uinv * V;
  Vector6d modal;
  for (int i = 0; i < 6; ++i) modal[i] = kv[i] * std::sqrt(sigma[i]);
  const Matrix6d D = 2.0 * B * modal.asDiagonal() * B.transpose();

  t.m_quatDistance = _ComputeQuatDistanceVec(t.m_curQuat, t.m_goalQuat);
  if (t.m_feedbackAcc.size() != 6) t.m_feedbackAcc.resize(6);
  const Vector6d f = K * e + D * ed;
  t.m_feedbackAcc = f;

  if (ki.size() == static_cast<Eigen::Index>(t.m_taskParams.dof) && ki.size() == 6 &&
      sensor.hw_status == QzvRobotHWStatus::Running) {
    for (int i = 0; i < 6; ++i) {
      const double c = ki[i] * e[i] + t.m_integralForce[i];
      const double limit = i < maxI.size() ? maxI[i] : 0.0;
      if (std::abs(c) < limit) t.m_integralForce[i] = c;
    }
  }

  Eigen::Matrix<double, 6, 1> jdqd = Eigen::Matrix<double, 6, 1>::Zero();
  {
    Eigen::VectorXd& out = t.m_jacDotQdot;
    if (out.size() != 6) out.resize(6);
    out.setZero();
    if (t.m_dynamics->getJacDotQdot(t.m_linkId, t.m_curPos, out) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT, "cannot get JacobianDot*QDot");
    jdqd = out;
  }
  const Matrix6d lambda = t.m_taskInertia;
  const Vector6d base = lambda * (ad - jdqd);
  if (t.m_pclMode) {
    t.m_taskForce = base + t.m_integralForce;
    t.m_pclForce = f;
  } else {
    t.m_taskForce = base + f + t.m_integralForce;
  }
  return QZV_OK;
}

/// Pose and velocity errors of an impedance task.
template <class Task>
QzvSt impedancePoseVelError(Task& t) {
  if (t.m_poseError.size() != 6) t.m_poseError.resize(6);
  if (t.m_velError.size() != 6) t.m_velError.resize(6);
  t.m_poseError.template head<3>() = t.m_goalPos - t.m_curPos;
  t.m_poseError.template tail<3>().noalias() = t.m_eMatrixT4 * t.m_goalQuat;
  t.m_velError.template head<3>() = t.m_goalLinVel - t.m_curLinVel;
  t.m_velError.template tail<3>() = t.m_goalAngVel - t.m_curAngVel;
  return QZV_OK;
}

/// Kp through the stiffness filter as a diagonal matrix; K untouched on a filter failure.
inline QzvSt impedanceStiffness(const QzvTaskParams& params, LpfButterworth<Eigen::VectorXd>& filter,
                                Eigen::VectorXd& filtered, Matrix6d& K) {
  if (params.kp.size() != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp gains", params.name);
  const QzvSt st = filter.run(params.kp, filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  K.setZero();
  for (int i = 0; i < 6; ++i) K(i, i) = filtered[i];
  return QZV_OK;
}

/// All-or-nothing contact-wrench limits: forces at least 5 N, moments at least 2 N m.
template <class Task>
QzvSt impedanceSetMaxContactWrench(Task& t, const Eigen::Matrix<double, 6, 1>& w) {
  for (int i = 0; i < 6; ++i) {
    const double bound = i < 3 ? 5.0 : 2.0;
    // A NaN limit is refused like a small one.
    if (!(w[i] >= bound))
      return _QZV_ERROR_UI(QZV_FAULT, "maxContactWrench input contains one or more values below the allowed lower bound");
  }
  t.m_maxContactWrench = w;
  return QZV_OK;
}

}  // namespace qzv::detail
