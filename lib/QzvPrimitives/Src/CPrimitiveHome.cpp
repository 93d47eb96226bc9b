/*
 * Moves the arm to a single joint target by setting up the joint move it builds on, with no via
 * points and a fixed jerk limit. Reading the inputs also checks the target; the termination check
 * then ends the primitive on time and arrival together.
 */
#include "CPrimitiveHome.h"

namespace qzv {

CPrimitiveHome::CPrimitiveHome() {
  m_typeName = "HOME";
  m_maxJerk = 500.0;
}

QzvSt CPrimitiveHome::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector7d target, maxVel, maxAcc;
  QzvSt st = readInput(in, "target", &target);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_target = target;
  m_viaPoints.clear();
  if ((st = readInput(in, "maxJntVel", &maxVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "maxJntAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
  setJointLimits(maxVel, maxAcc);  // jerk 500 rad/s^3
  // The target is an absolute posture, so the limit check below tests the very position the arm is
  // sent to.
  m_relative = false;
  m_tolLevel = 1;
  // The home posture is sent to the arm like any other target: it must lie within the limits.
  if (!withinJointLimitsDeg(m_target, m_lowerLimitDeg, m_upperLimitDeg))
    return _QZV_ERROR_UI(QZV_FAULT, "Goal joint position is not within safety param");
  return QZV_OK;
}

QzvSt CPrimitiveHome::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Before the trajectory is ready there is no duration to compare with, so only the base check
  // runs.
  if (trajGenerated() && traj().isTrajReady()) {
    const double T = traj().totalDuration();
    // Both are required: time alone could end the move while the arm still lags behind.
    if (m_ptTime >= T && m_reached) m_terminated = true;
    const QzvSt st = CPrimitiveMoveJ::checkTermination(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveHome::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
