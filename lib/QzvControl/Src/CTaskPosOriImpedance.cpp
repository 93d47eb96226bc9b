/*
 * Computes a Cartesian impedance wrench: a spring and damper on the pose error, plus
 * inertia-weighted goal acceleration and an integral force. The damping is not given directly but
 * designed every cycle from the current stiffness and task inertia, with kv acting as damping
 * ratios. Errors are computed first, then the stiffness is obtained and possibly reduced, and only
 * then is the damping derived from it. In pcl mode the spring and damper part goes to m_pclForce
 * instead of m_taskForce.
 */
#include "CTaskPosOriImpedance.h"

#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/SVD>

#include "CTaskRegistry.h"
#include "QzvMathDefs.h"

namespace qzv {

const Eigen::Matrix<double, 6, 1> k_defaultMaxContactWrench =
    (Eigen::Matrix<double, 6, 1>() << 100.0, 100.0, 100.0, 30.0, 30.0, 30.0).finished();

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_IMPEDANCE, CTaskPosOriImpedance)

CTaskPosOriImpedanceBase::CTaskPosOriImpedanceBase() {
  m_maxContactWrench = k_defaultMaxContactWrench;
  m_enableMaxContactWrench = false;
  m_filteredKp = Eigen::VectorXd::Zero(6);
  if (m_stiffnessFilter.init(CutoffFreqType::FREQ_NONE, FIRST_ORDER) != QZV_OK) _QZV_ERROR(QZV_FAULT);
}

CTaskPosOriImpedance::CTaskPosOriImpedance() { m_type = QzvTaskType::TASK_POS_ORI_IMPEDANCE; }

QzvSt CTaskPosOriImpedanceBase::computeTaskForce(const QzvSensorData& sensor) {
  QzvSt st = computePoseVelError();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const auto& kv = m_taskParams.kv;
  const auto& ki = m_taskParams.ki;
  const auto& maxI = m_taskParams.maxIForce;
  if (kv.size() < 6 || m_taskInertiaInv.rows() != 6 || m_taskInertiaInv.cols() != 6 || m_poseError.size() != 6 ||
      m_velError.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kv gains and a 6 x 6 task inertia", m_taskParams.name);

  if (m_taskVel.size() != 6) m_taskVel.resize(6);
  m_taskVel.head<3>() = m_curLinVel;
  m_taskVel.tail<3>() = m_curAngVel;
  Vector6d ad;
  ad << m_goalLinAcc, m_goalAngAcc;
  m_desiredAcc = ad;

  // L L^T = J M^-1 J^T. A failed factorisation (a configuration where the
  // inverse task inertia is not positive definite) would give a meaningless
  // damping design: report it and keep the previous task force.
  const Matrix6d lambdaInv = m_taskInertiaInv;
  const Eigen::LLT<Matrix6d> llt(lambdaInv);
  if (llt.info() != Eigen::Success)
    return _QZV_ERROR(QZV_FAULT, "Cholesky factorisation of the inverse task inertia failed in task {:s}",
                      m_taskParams.name);
  // U is the transpose of L, so U^T U equals the inverse task inertia.
  const Matrix6d U = llt.matrixU();

  Matrix6d K;
  st = getStiffnessMatrix(K);
  if (st != QZV_OK) return _QZV_ERROR(st);

  const Eigen::Map<const Vector6d> e(m_poseError.data());
  const Eigen::Map<const Vector6d> ed(m_velError.data());
  // The cap has to come before the damping design, so that the damping matches the reduced
  // stiffness.
  if (m_enableMaxContactWrench) {
    for (int i = 0; i < 6; ++i) {
      const double f = std::abs(K(i, i) * e[i]);
      if (f > m_maxContactWrench[i]) {
        // Softens the spring until its force equals the limit: 1000 N/m at an error of 0.2 m gives
        // 200 N, so with a limit of 100 N the stiffness drops to 500. The goal acceleration of
        // that axis is dropped too. The limits are positive, hence f is above zero here.
        K(i, i) = K(i, i) * m_maxContactWrench[i] / f;
        ad[i] = 0.0;
      }
    }
    m_desiredAcc = ad;
  }

  // Double diagonalisation of K against the task inertia.
  const Matrix6d A = U * K * U.transpose();
  // For a symmetric K without negative eigenvalues, A is the same kind of matrix, so its singular
  // values are its eigenvalues and V holds its eigenvectors.
  const Eigen::JacobiSVD<Matrix6d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Matrix6d& V = svd.matrixU();
  const Vector6d sigma = svd.singularValues();
  const Matrix6d Uinv = U.triangularView<Eigen::Upper>().solve(Matrix6d::Identity());
  // B diagonalises both matrices at once: the task inertia is B B^T and K is B diag(sigma) B^T.
  const Matrix6d B = Uinv * V;
  Vector6d modal;
  // Singular values come in decreasing order, so kv[i] belongs to the i-th stiffest mode and not
  // to Cartesian axis i. On a single axis with inertia 4 and stiffness 400, sigma is 100 and B is
  // 2, so D is 80 kv, which is critical damping at kv = 1.
  for (int i = 0; i < 6; ++i) modal[i] = kv[i] * std::sqrt(sigma[i]);
  const Matrix6d D = 2.0 * B * modal.asDiagonal() * B.transpose();

  m_quatDistance = _ComputeQuatDistanceVec(m_curQuat, m_goalQuat);
  if (m_feedbackAcc.size() != 6) m_feedbackAcc.resize(6);
  const Vector6d f = K * e + D * ed;
  m_feedbackAcc = f;

  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && ki.size() == 6 &&
      sensor.hw_status == QzvRobotHWStatus::Running) {
    for (int i = 0; i < 6; ++i) {
      const double c = ki[i] * e[i] + m_integralForce[i];
      const double limit = i < maxI.size() ? maxI[i] : 0.0;
      // A step that would reach the limit is discarded and the old value kept. With no limit given
      // the bound is zero and the integral cannot grow.
      if (std::abs(c) < limit) m_integralForce[i] = c;
    }
  }

  Eigen::Matrix<double, 6, 1> jdqd = Eigen::Matrix<double, 6, 1>::Zero();
  {
    Eigen::VectorXd& out = m_jacDotQdot;
    if (out.size() != 6) out.resize(6);
    out.setZero();
    if (m_dynamics->getJacDotQdot(m_linkId, m_curPos, out) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT, "cannot get JacobianDot*QDot");
    jdqd = out;
  }
  const Matrix6d lambda = m_taskInertia;
  // Subtracting the Jacobian rate term leaves the acceleration that joint accelerations still have
  // to produce.
  const Vector6d base = lambda * (ad - jdqd);
  if (m_pclMode) {
    m_taskForce = base + m_integralForce;
    m_pclForce = f;
  } else {
    m_taskForce = base + f + m_integralForce;
  }
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceBase::computePoseVelError() {
  if (m_poseError.size() != 6) m_poseError.resize(6);
  if (m_velError.size() != 6) m_velError.resize(6);
  m_poseError.head<3>() = m_goalPos - m_curPos;
  m_poseError.tail<3>().noalias() = m_eMatrixT4 * m_goalQuat;
  m_velError.head<3>() = m_goalLinVel - m_curLinVel;
  m_velError.tail<3>() = m_goalAngVel - m_curAngVel;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceBase::getStiffnessMatrix(Matrix6d& K) {
  // K stays as it was on a filter failure.
  if (m_taskParams.kp.size() != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp gains", m_taskParams.name);
  const QzvSt st = m_stiffnessFilter.run(m_taskParams.kp, m_filteredKp);
  if (st != QZV_OK) return _QZV_ERROR(st);
  K.setZero();
  for (int i = 0; i < 6; ++i) K(i, i) = m_filteredKp[i];
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceBase::setMaxContactWrench(const Vector6d& wrench) {
  // All or nothing: forces at least 5 N, moments at least 2 N m.
  for (int i = 0; i < 6; ++i) {
    const double bound = i < 3 ? 5.0 : 2.0;
    // A NaN limit is refused like a small one.
    if (!(wrench[i] >= bound))
      return _QZV_ERROR_UI(QZV_FAULT, "maxContactWrench input contains one or more values below the allowed lower bound");
  }
  m_maxContactWrench = wrench;
  return QZV_OK;
}

}  // namespace qzv
