/*
 * Combines an impedance law for motion with a force law, split by selection matrices in the base
 * frame. A cycle refreshes the measured state, then the selection matrices, then both control
 * forces, and finally maps the result to joint torques. Separate motion and force integrals
 * persist between cycles and are merged into one limited integral force. In PCL mode the motion
 * part goes to its own joint torque.
 */
#include "CTaskUnifiedImpedanceMotionForce.h"

#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/SVD>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::quatError;
using interaction::rotate6;

QZV_REGISTER_TASK_TYPE(TASK_UNIFIED_IMPEDANCEMOTION, CTaskUnifiedImpedanceMotionForce)

CTaskUnifiedImpedanceMotionForce::CTaskUnifiedImpedanceMotionForce() {
  m_type = QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION;
}

// All three must be cleared together, because m_integralForce is rebuilt from the other two in
// each cycle.
void CTaskUnifiedImpedanceMotionForce::resetIntegralForce() {
  m_motionIntegral.setZero();
  m_forceIntegral.setZero();
  m_integralForce.setZero();
}

// Gives a spring force with damping matched to the current task inertia, plus the integral input
// for this cycle. It needs an inverse inertia that is positive definite; otherwise the
// factorisation fails and nothing is written to the outputs.
QzvSt CTaskUnifiedImpedanceMotionForce::computeMotionControlForce(Vector6d& force, Vector6d& forceI) {
  const Matrix6d lambdaInv = m_taskInertiaInv;
  const Matrix6d lambda = m_taskInertia;
  // Lambda^-1 = L L^T; A = L^T K L = U S U^T; Q = L^-T U gives Q Q^T = Lambda and Q S Q^T = K.
  const Eigen::LLT<Matrix6d> llt(lambdaInv);
  if (llt.info() != Eigen::Success)
    return _QZV_ERROR(QZV_FAULT, "Cholesky factorisation of the inverse task inertia failed in task {:s}",
                      m_taskParams.name);
  const Matrix6d L = llt.matrixL();
  Vector6d kpv, kvv;
  for (int i = 0; i < 6; ++i) {
    kpv[i] = m_taskParams.kp[i];
    kvv[i] = m_taskParams.kv[i];
  }
  const Matrix6d A = L.transpose() * kpv.asDiagonal() * L;
  const Eigen::JacobiSVD<Matrix6d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Matrix6d Q = L.transpose().triangularView<Eigen::Upper>().solve(svd.matrixU());
  Vector6d modal;
  // In these modes the inertia is the identity and a singular value is the stiffness, so kv acts
  // as a damping ratio: kv = 1 and a value of 100 give 2 * 10 = 20, which is critical damping.
  // Singular values come sorted from largest to smallest, so kv[i] belongs to the i-th stiffest
  // mode, not to axis i.
  for (int i = 0; i < 6; ++i) modal[i] = kvv[i] * std::sqrt(std::max(svd.singularValues()[i], 0.0));
  const Matrix6d D = 2.0 * Q * modal.asDiagonal() * Q.transpose();

  Vector6d ep, ev;
  ep.head<3>() = m_goalPos - m_curPos;
  ep.tail<3>() = quatError(m_curQuat, m_goalQuat);
  ev.head<3>() = m_goalLinVel - m_curLinVel;
  ev.tail<3>() = m_goalAngVel - m_curAngVel;
  m_poseError = ep;
  m_velError = ev;
  m_desiredAcc.head<3>() = m_goalLinAcc;
  m_desiredAcc.tail<3>() = m_goalAngAcc;

  const Matrix6d& Sm = m_globalMotionSel;
  const Vector6d spring = kpv.asDiagonal() * (Sm * ep) + D * (Sm * ev);
  const Vector6d inner = m_desiredAcc + lambdaInv * spring;
  force.noalias() = lambda * (Sm * inner);

  forceI.setZero();
  const Eigen::VectorXd& ki = m_taskParams.ki;
  // The integral takes input only while the hardware is running, so it does not build up when the
  // arm cannot respond. There is no time factor, so ki acts per cycle.
  if (ki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && ki.size() == 6 &&
      m_hwStatus == static_cast<std::int32_t>(QzvRobotHWStatus::Running)) {
    forceI = ki.cwiseProduct(Sm * ep);
  }
  return QZV_OK;
}

// Turns the wrench error into the base frame, keeps its force-controlled part and damps the
// velocity along the same directions. The goal wrench enters once more as a feedforward that
// bypasses the inertia.
QzvSt CTaskUnifiedImpedanceMotionForce::computeForceControlForce(Vector6d& force, Vector6d& forceI) {
  const Matrix6d lambda = m_taskInertia;
  const Matrix6d& Sf = m_globalForceSel;
  const Vector6d eb = rotate6(m_curRot, m_extWrench - m_goalWrench);
  Vector6d V;
  V << m_curLinVel, m_curAngVel;
  const Vector6d seb = Sf * eb;
  const Vector6d sv = Sf * V;
  Vector6d u;
  for (int i = 0; i < 6; ++i) u[i] = m_taskParams.forceKp[i] * seb[i] - m_taskParams.forceKv[i] * sv[i];
  force.noalias() = lambda * u;
  force.noalias() -= Sf * rotate6(m_curRot, m_goalWrench);
  // The force integral takes its input only in contact, so that it does not
  // wind up while the tool approaches the surface.
  forceI.setZero();
  if (m_inContact) {
    for (int i = 0; i < 6; ++i) forceI[i] = interaction::entryOr(m_taskParams.forceKi, i) * seb[i];
  }
  return QZV_OK;
}

QzvSt CTaskUnifiedImpedanceMotionForce::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                           const GridMap*) {
  // The state update comes first because the selection matrices use its rotation and contact flag.
  QzvSt st = updateForceCycleState(sensor, obv, true);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGlobalSelMatrix()) != QZV_OK) return _QZV_ERROR(st);
  Vector6d fm, fmi, ff, ffi;
  if ((st = computeMotionControlForce(fm, fmi)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeForceControlForce(ff, ffi)) != QZV_OK) return _QZV_ERROR(st);

  // Both running sums are limited like the accumulator built from them.
  m_motionIntegral += fmi;
  m_forceIntegral += ffi;
  limitSum(m_motionIntegral);
  limitSum(m_forceIntegral);
  const Matrix6d lambda = m_taskInertia;
  const Matrix6d lambdaInv = m_taskInertiaInv;
  // Passing the motion integral through the inverse inertia, the selection and the inertia applies
  // the selection to accelerations, as for the motion force. With a full motion selection the
  // integral comes out unchanged.
  m_integralForce.noalias() = lambda * (m_globalMotionSel * (lambdaInv * m_motionIntegral));
  m_integralForce.noalias() += m_globalForceSel * m_forceIntegral;
  limitIntegral(m_integralForce);

  if (m_jacDotQdot.size() != 6) m_jacDotQdot.resize(6);
  m_jacDotQdot.setZero();
  if (m_dynamics->getJacDotQdot(m_linkId, m_curPos, m_jacDotQdot) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get JacobianDot*QDot");
  const Vector6d jdqd = m_jacDotQdot;
  const Vector6d bias = lambda * jdqd;

  if (!m_pclMode) {
    m_taskForce = fm + ff - bias + m_integralForce;
    m_pclForce.setZero();
    mapTaskForce(m_taskForce);
    m_pclJntTorque.setZero();
  } else {
    m_taskForce = ff + m_integralForce;
    // The two joint torques of this branch add up to what the other branch puts in m_jntTorque
    // alone.
    m_pclForce = fm - bias;
    mapTaskForce(m_taskForce);
    if (m_pclJntTorque.size() != m_projJacobian.cols()) m_pclJntTorque.resize(m_projJacobian.cols());
    m_pclJntTorque.noalias() = m_projJacobian.transpose() * m_pclForce;
  }
  return QZV_OK;
}

}  // namespace qzv
