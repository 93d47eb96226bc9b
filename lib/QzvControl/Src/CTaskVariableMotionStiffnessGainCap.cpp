/*
 * Computes the joint torque of a task that controls motion in some directions and force in others,
 * using Cartesian gains reshaped into joint-space matrices. computeJointTorque runs the cycle:
 * state update, selection matrices, the motion and force PD torques, then the integral and
 * feedforward forces. Both PD methods get their matrices from computeInertiaShapedJointGains, but
 * only the motion gains are capped. The selection step must precede them because they read
 * m_globalMotionSel and m_globalForceSel. m_integralForce carries over from one cycle to the next.
 */
#include "CTaskVariableMotionStiffnessGainCap.h"

#include <algorithm>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_VARIABLESTIFFNESS_GAINCAP, CTaskVariableMotionStiffnessGainCap)

namespace {
// Per joint of the real arm, joints 1 to 7: caps of the motion gains' diagonals.
constexpr double k_maxKp[] = {5000.0, 5000.0, 4000.0, 3000.0, 500.0, 500.0, 500.0};
// Each entry is one fiftieth of the same joint's stiffness cap, such as 60 against 3000 for joint
// 4.
constexpr double k_maxKv[] = {100.0, 100.0, 80.0, 60.0, 10.0, 10.0, 10.0};
// Additional inertia of the real arm's wrist joints 5 to 7, kg m^2.
constexpr double k_addedInertia[] = {0.0, 0.0, 0.0, 0.0, 0.1, 0.1, 0.1};
constexpr int k_tableJoints = 7;
// Lower bound of the damping diagonal as a share of its cap.
constexpr double k_minKvShare = 0.3;

// Gains missing from a shorter vector become zero, which switches those axes off; entries past the
// sixth are ignored.
Eigen::Matrix<double, 6, 1> six(const Eigen::VectorXd& v) {
  Eigen::Matrix<double, 6, 1> out;
  for (int i = 0; i < 6; ++i) out[i] = interaction::entryOr(v, i);
  return out;
}
}  // namespace

CTaskVariableMotionStiffnessGainCap::CTaskVariableMotionStiffnessGainCap() {
  m_type = QzvTaskType::TASK_VARIABLESTIFFNESS_GAINCAP;
  m_hwStatus = 0;
  m_forceAxis.setZero();
  m_forceRatio = 0.0;
  m_posTolerance = 0.002;
  m_oriTolerance = 0.05;
  m_inContact = false;
  m_limitVel = true;
  m_enableForceRamp = true;
  m_goalWrenchScale = 1.0;
}

// Forms M Jbar diag(k) Jp for stiffness and damping, so a Cartesian gain becomes a joint torque
// gain weighted by the joint-space inertia. On a size mismatch it returns before writing either
// output.
QzvSt CTaskVariableMotionStiffnessGainCap::computeInertiaShapedJointGains(const Vector6d& kp6, const Vector6d& kv6,
                                                                          JointMatrix& jointKp, JointMatrix& jointKv,
                                                                          bool applyCap) {
  const int n = dofs();
  if (n > interaction::k_maxJoints || m_projJacobian.rows() != 6 || m_projJacobian.cols() != n ||
      m_dynConsistentInv.rows() != n || m_dynConsistentInv.cols() != 6 || m_dynamics->m_jntInertia.rows() != n ||
      m_dynamics->m_jntInertia.cols() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s}: Jacobians or joint-space inertia do not fit {:d} joints",
                      m_taskParams.name, n);
  const JointMatrix Jbar = m_dynConsistentInv;
  const JointMatrix Jp = m_projJacobian;
  // A copy, so the inertia added for the real arm stays out of the matrix held by m_dynamics.
  JointMatrix M = m_dynamics->m_jntInertia;
  const bool realArm = isRealArm();
  if (realArm) {
    // The table covers the first seven joints; an arm with fewer gets the entries it has.
    const int k = std::min({static_cast<int>(M.rows()), static_cast<int>(M.cols()), k_tableJoints});
    for (int i = 0; i < k; ++i) M(i, i) += k_addedInertia[i];
  }
  JointMatrix Ap = Jbar * kp6.asDiagonal() * Jp;
  JointMatrix Ad = Jbar * kv6.asDiagonal() * Jp;
  jointKp.noalias() = M * Ap;
  jointKv.noalias() = M * Ad;
  if (realArm && applyCap) {
    for (int i = 0; i < std::min(n, k_tableJoints); ++i) {
      jointKp(i, i) = std::min(jointKp(i, i), k_maxKp[i]);
      // Damping is held between 30 % and 100 % of its cap, for joint 1 between 30 and 100: 5
      // becomes 30 and 150 becomes 100. Stiffness has only an upper bound, and off-diagonal
      // entries are not limited.
      jointKv(i, i) = std::max(std::min(jointKv(i, i), k_maxKv[i]), k_minKvShare * k_maxKv[i]);
    }
  }
  return QZV_OK;
}

QzvSt CTaskVariableMotionStiffnessGainCap::computeMotionControlPD(JointVector& tauMotion, Vector6d& accI) {
  JointMatrix Kp, Kd;
  QzvSt st = computeInertiaShapedJointGains(six(m_taskParams.kp), six(m_taskParams.kv), Kp, Kd, true);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Vector6d e, ev;
  e.head<3>() = m_goalPos - m_curPos;
  e.tail<3>() = interaction::quatError(m_curQuat, m_goalQuat);
  ev.head<3>() = m_goalLinVel - m_curLinVel;
  // The angular goal rate is taken as zero, so this part purely damps the rotation.
  ev.tail<3>() = -m_curAngVel;
  m_poseError = e;
  m_velError = ev;
  const JointMatrix Jbar = m_dynConsistentInv;
  const JointVector qe = Jbar * (m_globalMotionSel * e);
  const JointVector qev = Jbar * (m_globalMotionSel * ev);
  tauMotion.noalias() = Kp * qe;
  tauMotion.noalias() += Kd * qev;
  linearIntegralInput(e.head<3>(), accI);
  return QZV_OK;
}

QzvSt CTaskVariableMotionStiffnessGainCap::computeForceControlPD(JointVector& tauForce, Vector6d& accI) {
  JointMatrix Kp, Kd;
  QzvSt st = computeInertiaShapedJointGains(six(m_taskParams.forceKp), six(m_taskParams.forceKv), Kp, Kd, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The goal enters negatively, as in the feedforward of computeJointTorque: on one axis with a
  // goal of 10 and a measured 4, the error is -6 and supports the feedforward of -10.
  const Vector6d eF = m_extWrench - m_goalWrench;
  const Vector6d eB = interaction::rotate6(m_curRot, eF);
  Vector6d V;
  V << m_curLinVel, m_curAngVel;
  const JointMatrix Jbar = m_dynConsistentInv;
  const JointVector qe = Jbar * (m_globalForceSel * eB);
  const JointVector qv = Jbar * (m_globalForceSel * V);
  tauForce.noalias() = Kp * qe;
  tauForce.noalias() -= Kd * qv;
  accI.setZero();
  const Eigen::VectorXd& fki = m_taskParams.forceKi;
  // Outside contact, when the robot is not running, or without six matching gains, accI stays
  // zero; the force integral then gains nothing but is not cleared.
  if (m_inContact && fki.size() == static_cast<Eigen::Index>(m_taskParams.dof) && fki.size() == 6 &&
      m_hwStatus == static_cast<std::int32_t>(QzvRobotHWStatus::Running)) {
    const Vector6d u = fki.cwiseProduct(eF);
    accI = interaction::rotate6(m_curRot, u);
  }
  return QZV_OK;
}

QzvSt CTaskVariableMotionStiffnessGainCap::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                              const GridMap*) {
  QzvSt st = updateForceCycleState(sensor, obv, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeGlobalSelMatrix()) != QZV_OK) return _QZV_ERROR(st);
  JointVector tauM, tauF;
  Vector6d am, af;
  if ((st = computeMotionControlPD(tauM, am)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeForceControlPD(tauF, af)) != QZV_OK) return _QZV_ERROR(st);
  // The force part has no time step, so forceKi acts per call: a gain of 0.01 and an error of 5
  // add 0.05 each cycle. A failure in the steps above returns before this sum changes.
  m_integralForce += m_globalForceSel * af + m_globalMotionSel * am;
  limitIntegral(m_integralForce);
  const Vector6d g = interaction::rotate6(m_curRot, m_goalWrench);
  Vector6d visc = Vector6d::Zero();
  visc.head<3>() = m_goalLinVel;
  m_taskForce.noalias() = -m_goalWrenchScale * (m_globalForceSel * g);
  m_taskForce += m_integralForce;
  m_taskForce.noalias() += m_frictionViscousCoeff * (m_globalMotionSel * visc);
  mapTaskForce(m_taskForce);
  // tauM and tauF are already joint torques, so they bypass the mapping and are added to what
  // m_jntTorque holds after it.
  m_jntTorque += tauM;
  m_jntTorque += tauF;
  return QZV_OK;
}

}  // namespace qzv
