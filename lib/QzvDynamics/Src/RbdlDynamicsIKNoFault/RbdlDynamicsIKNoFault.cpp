/*
 * Runs the inverse kinematics search so that a target it cannot reach is an ordinary outcome, told
 * by a flag and an optional warning, while an error status is kept for an unusable problem or
 * start vector.
 */
#include "RbdlDynamicsIKNoFault.h"

namespace qzv {

QzvSt RbdlDynamicsIKNoFault::solveLevenbergMarquandIKNoFault(const Eigen::VectorXd& qInit, const QzvFrame& target,
                                                             IKType type, Eigen::VectorXd& q, bool& solved,
                                                             bool logFailure) const {
  q = Eigen::VectorXd::Zero(m_dofs);
  rigidbody::IkProblem cs;
  if (buildIkProblem(target, type, &cs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (!jointSized(qInit)) return _QZV_ERROR(QZV_FAULT, "start configuration of {} joints for {}", qInit.size(), m_dofs);
  // QZV_OK therefore does not mean a solution was found; callers must also read solved.
  solved = rigidbody::solveInverseKinematics(*m_model, m_state, m_jntPosMin, m_jntPosMax, qInit, cs, q);
  if (!solved && logFailure) _QZV_WARNING("solveLevenbergMarquandIKNoFault: Unable to solve IK");
  return QZV_OK;
}

}  // namespace qzv
