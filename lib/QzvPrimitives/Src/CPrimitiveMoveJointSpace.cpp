/*
 * Turns a node's via-points and target joint list from degrees into radian waypoints for its
 * joint-space base class. updateInputParams reads and checks the two lists; fillSlotInputs then
 * writes them into a job slot's ready-made vectors, while configureTrajectoryGeneration builds
 * m_waypoints from them. Both convert on the way out, so the member lists stay in degrees and can
 * be converted again.
 */
#include "CPrimitiveMoveJointSpace.h"

namespace qzv {

void CPrimitiveMoveJointSpace::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
  m_viasIn.reserve(k_maxViaPoints);
  m_targetIn.reserve(k_maxJointListLength);
  // One vector per via-point plus one for the target, so fillSlotInputs need not grow the list.
  for (JobSlot& slot : m_slots) slot.inputs.assign(k_maxViaPoints + 1, Eigen::VectorXd::Zero(dofs));
}

QzvSt CPrimitiveMoveJointSpace::fillSlotInputs(JobSlot& slot) {
  const Eigen::Index n = m_controller->getRobotData()->dof;
  slot.inputCount = 0;
  // Three via-points need four inputs, hence the + 1. The target length matters because the Map
  // below reads n values straight from memory.
  if (m_viasIn.size() + 1 > slot.inputs.size() || static_cast<Eigen::Index>(m_targetIn.size()) != n)
    return _QZV_ERROR(QZV_FAULT, "node [{:s}] has {:d} via-points and {:d} target values", m_nodeName,
                      m_viasIn.size(), m_targetIn.size());
  for (const ParamVector7d& v : m_viasIn) {
    Eigen::VectorXd& w = slot.inputs[slot.inputCount++];
    // A matching size means the assignment below does not have to resize the vector.
    if (w.size() != n) return _QZV_ERROR(QZV_FAULT, "no storage for the waypoints of [{:s}]", m_nodeName);
    w = v.head(n) * k_deg2rad;
  }
  Eigen::VectorXd& target = slot.inputs[slot.inputCount++];
  if (target.size() != n) return _QZV_ERROR(QZV_FAULT, "no storage for the waypoints of [{:s}]", m_nodeName);
  target = Eigen::Map<const Eigen::VectorXd>(m_targetIn.data(), n) * k_deg2rad;
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpace::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index n = m_controller->getRobotData()->dof;
  if ((st = readBoundedInput("waypoints", k_maxViaPoints, &m_viasIn)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readBoundedInput("target", k_maxJointListLength, &m_targetIn)) != QZV_OK) return _QZV_ERROR(st);
  if (static_cast<Eigen::Index>(m_targetIn.size()) != n) {
    return _QZV_ERROR(QZV_FAULT, "node [{:s}] target joint position size [{:d}] doesn't match robot dofs", m_nodeName,
                      m_targetIn.size());
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpace::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The via-points (their first joint-count values) and the target, in radians;
  // the base puts the start in front.
  const Eigen::Index n = m_controller->getRobotData()->dof;
  // Emptied first, so waypoints of an earlier call cannot precede these.
  m_waypoints.clear();
  for (const ParamVector7d& v : m_viasIn) m_waypoints.emplace_back(v.head(n) * k_deg2rad);
  m_waypoints.emplace_back(Eigen::Map<const Eigen::VectorXd>(m_targetIn.data(), n) * k_deg2rad);
  const QzvSt st = CPrimitiveJointSpaceMoveBase::configureTrajectoryGeneration(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
