/*
 * Moves the tool along an edge at a commanded velocity while the task regulates towards a goal
 * COP. enter() places the work frame on the current TCP pose. Each execute() then filters the
 * measured velocity, may turn the work frame about its z axis towards the real direction of
 * travel, and gives the task the frame, the velocity and the COP goal.
 */
#include "CPrimitivePolishEdge.h"

#include <cmath>

#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitivePolishEdge::CPrimitivePolishEdge() { m_typeName = "POLISHEDGE"; }

// Signed angle from a to b in the xy plane, between -90 and 90 degrees. For a = (1, 0) and b = (1,
// 1) it is atan(1 / 1), or 45 degrees; z is ignored.
double CPrimitivePolishEdge::computeAngularDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan((a.x() * b.y() - a.y() * b.x()) / (a.x() * b.x() + a.y() * b.y()));
}

QzvSt CPrimitivePolishEdge::updateInputParams() {
  QzvSt st = readCopInputs(&m_enableWorkFrame);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_cop.setZero();
  return QZV_OK;
}

QzvSt CPrimitivePolishEdge::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterWithForceSensor(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer data");
  m_startPose = states.m_obvStateData->tcp_pose;
  m_workFrame = m_startPose;
  m_workFrameToTcp = QzvFrame();
  if ((st = configureCopTask(m_workFrameToTcp)) == QZV_OK) st = holdPosture(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitivePolishEdge::computeWorkFrameToTcp() {
  // At very low speed the direction of the filtered velocity says little, so the frame keeps its
  // orientation.
  if (m_filteredVel.norm() < k_minTurnSpeed) return QZV_OK;
  // m_workFrame still holds the previous cycle's frame, or the one from enter(), because execute()
  // refreshes it only after this call.
  const double t = m_filteredVel.dot(m_workFrame.m_rot.col(0));
  const double o = m_filteredVel.dot(m_workFrame.m_rot.col(1));
  const double l = m_velDir.x(), m = m_velDir.y();
  // num and den are the cross and dot products of m_velDir and the velocity in the work frame.
  // With m_velDir = (1, 0) and velocity (2, 2), a = atan(2 / 2), a turn of 45 degrees before
  // clamping.
  const double num = o * l - t * m, den = t * l + o * m;
  // Directions at right angles (or a direction without an in-plane part) turn by the largest step.
  double a = den != 0.0 ? std::atan(num / den) : (num > 0.0 ? k_maxTurn : (num < 0.0 ? -k_maxTurn : 0.0));
  // A NaN velocity passes the speed test above, since comparing with NaN is false, and is caught
  // at this point.
  if (!std::isfinite(a)) return QZV_OK;
  a = std::clamp(a, -k_maxTurn, k_maxTurn);
  // Turns accumulate from cycle to cycle, each limited to k_maxTurn, until enter() resets the
  // frame.
  m_workFrameToTcp.m_rot = m_workFrameToTcp.m_rot * Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return QZV_OK;
}

QzvSt CPrimitivePolishEdge::execute(const QzvStateSet& states, QzvCmdSet*) {
  if (m_task == nullptr || states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive not entered");
  m_curPose = states.m_obvStateData->tcp_pose;
  const Eigen::Vector3d v = states.m_obvStateData->tcp_vel.head<3>();
  QzvSt st = m_filter.run(v, m_filteredVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_task->getCop(m_cop)) != QZV_OK) return _QZV_ERROR(st);
  if (m_ptTime > 0.0 && m_enableWorkFrame && (st = computeWorkFrameToTcp()) != QZV_OK) return _QZV_ERROR(st);
  m_workFrame.m_pos = m_curPose.m_pos + m_curPose.m_rot * m_workFrameToTcp.m_pos;
  m_workFrame.m_rot.noalias() = m_curPose.m_rot * m_workFrameToTcp.m_rot;
  const double s = m_signal.getSignal(m_ptTime);
  if ((st = m_task->setWorkFrameToTcp(m_workFrameToTcp)) != QZV_OK) return _QZV_ERROR(st);
  m_task->m_goalLinVel.noalias() = m_workFrame.m_rot * (s * m_velDir);
  if ((st = m_task->setGoalCop(m_goalCop)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
