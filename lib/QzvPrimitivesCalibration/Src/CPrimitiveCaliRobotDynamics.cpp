#include "CPrimitiveCaliRobotDynamics.h"

#include <complex>

#include "CTaskPosture.h"
#include "PerfTestSupport.h"

namespace qzv {

CPrimitiveCaliRobotDynamics::CPrimitiveCaliRobotDynamics() { m_typeName = "CALIROBOTDYNAMICS"; }

void CPrimitiveCaliRobotDynamics::reserveEntryStorage(Eigen::Index dofs) {
  m_trajCoeffs.assign(static_cast<std::size_t>(dofs), Eigen::Matrix<double, k_coeffs, 1>::Zero());
  m_q.setZero(dofs);
  m_dq.setZero(dofs);
  m_ddq.setZero(dofs);
}

QzvSt CPrimitiveCaliRobotDynamics::updateInputParams() {
  // Read in place, into storage sized at init: the entry runs on the control cycle.
  const std::vector<double>* list = nullptr;
  const QzvSt st = readListInput(m_inputParams, "trajParams", &list);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::vector<double>& v = *list;
  const std::size_t need = static_cast<std::size_t>(k_coeffs) * static_cast<std::size_t>(m_numDofs);
  if (m_numDofs <= 0 || v.size() < need)
    return _QZV_ERROR(QZV_FAULT, "trajParams holds {} values, {} joints need {}", v.size(), m_numDofs, need);
  for (double x : v)
    if (!std::isfinite(x)) return _QZV_ERROR(QZV_FAULT, "trajParams holds a value that is not finite");
  if (m_trajCoeffs.size() != static_cast<std::size_t>(m_numDofs)) {
    return _QZV_ERROR(QZV_FAULT, "the arm's joints changed since init");
  }
  for (int i = 0; i < m_numDofs; ++i)
    for (int k = 0; k < k_coeffs; ++k) m_trajCoeffs[static_cast<std::size_t>(i)][k] = v[static_cast<std::size_t>(k_coeffs * i + k)];
  return QZV_OK;
}

QzvSt CPrimitiveCaliRobotDynamics::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  _QZV_INFO("Enter Primitive CaliRobotDynamics.");
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_numDofs = data->dof;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = false;
  m_q.setZero(m_numDofs);  // sized at init: no allocation
  m_dq.setZero(m_numDofs);
  m_ddq.setZero(m_numDofs);
  return QZV_OK;
}

QzvSt CPrimitiveCaliRobotDynamics::interpolateTrajectory(Eigen::VectorXd& q, Eigen::VectorXd& dq,
                                                         Eigen::VectorXd& ddq) {
  Eigen::Matrix<double, k_coeffs, 1> P, V, A;
  const double t = m_ptTime;
  for (int k = 1; k <= k_harmonics; ++k) {
    const double wk = k * k_baseFreq;
    const std::complex<double> e = std::exp(std::complex<double>(0.0, wk * t));
    const double s = e.imag(), c = e.real();
    P[k - 1] = s / wk;
    P[k + 4] = -c / wk;
    V[k - 1] = c;
    V[k + 4] = s;
    A[k - 1] = -wk * s;
    A[k + 4] = wk * c;
  }
  P[10] = 1.0;
  V[10] = 0.0;
  A[10] = 0.0;
  for (int i = 0; i < m_numDofs; ++i) {
    const auto& c = m_trajCoeffs[static_cast<std::size_t>(i)];
    q[i] = c.dot(P);
    dq[i] = c.dot(V);
    ddq[i] = c.dot(A);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliRobotDynamics::execute(const QzvStateSet&, QzvCmdSet*) {
  m_q.setZero();
  m_dq.setZero();
  m_ddq.setZero();
  QzvSt st = interpolateTrajectory(m_q, m_dq, m_ddq);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = m_q;
  posture->m_goalJntVel = m_dq;
  posture->m_goalJntAcc = m_ddq;
  m_controller->m_refJntPos = m_q;
  m_controller->m_refJntVel = m_dq;
  m_controller->m_refJntAcc = m_ddq;
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  return QZV_OK;
}

QzvSt CPrimitiveCaliRobotDynamics::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_ptTime >= k_duration && !m_terminated) {
    m_terminated = true;
    _QZV_INFO("Primitive CaliDynamicsCalibration Terminated.");
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
