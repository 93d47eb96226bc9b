#include "CPrimitiveCartesianMoveBase.h"

#include <algorithm>

#include "CTaskPostureBlending.h"

namespace qzv {

QzvSt CPrimitiveCartesianMoveBase::getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord,
                                                          QzvFrame& pose) const {
  const QzvSt st = resolver().getWaypointPoseInWorld(index, coord, m_waypointPoses, pose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CPrimitiveCartesianMoveBase::CPrimitiveCartesianMoveBase() {
  m_trajRefusal = "Please use getWaypointPoseInWorld(() instead";
  m_checkVarSelfReference = true;
  // Storage for what every entry fills, taken once when the primitive is loaded.
  m_waypointCoords.reserve(k_reservedWaypoints);
  m_waypointPoses.reserve(k_reservedWaypoints);
}

QzvSt CPrimitiveCartesianMoveBase::updateInputParams() {
  m_waypointCoords.clear();
  QzvSt st = readInput(m_inputParams, "waypoints", &m_waypointCoords);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = enterSteps(states, cmds, true);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::enterSteps(const QzvStateSet& states, QzvCmdSet* cmds, bool withWaypoints) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objPool = states.m_objPool;
  if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  m_currentWayPtIndex = 0;
  m_reachedTarget = false;
  m_decelerating = false;
  m_trajStartTime = 0.0;
  m_reachedCount = 0;
  m_trajDuration = std::numeric_limits<double>::max();
  if ((st = getFlangeTransformation(m_flangeTransform)) != QZV_OK) return _QZV_ERROR(st);
  if (withWaypoints && (st = configureWaypoints(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureTrajGenerator(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  QzvFrame start;
  QzvSt st = getCurControlledPtPose(start);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = resolveWaypointsFrom(start)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::resolveWaypointsFrom(const QzvFrame& start) {
  m_startPose = start;
  QzvCoordinate first;
  first.frame = m_startPose;
  first.coordType = CoordinateType::WORLD;
  first.coordRef = k_worldOrigin;
  m_waypointCoords.insert(m_waypointCoords.begin(), first);
  const std::size_t n = m_waypointCoords.size();
  m_waypointPoses.assign(n, QzvFrame());
  m_waypointPoses.front() = m_startPose;
  if (n < 2) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no target", m_ptName);
  const QzvSt st = resolver().resolveAll(m_waypointCoords, m_waypointPoses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_goalPose = m_waypointPoses[n - 1];
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  return _QZV_ERROR(QZV_FAULT, "did not implement configureTrajGenerator in base class");
}

QzvSt CPrimitiveCartesianMoveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  m_blendingStarted = false;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = m_waypointPoses.size();
  int reported = static_cast<int>(m_currentWayPtIndex);
  if (n >= 2) {
    const unsigned last = static_cast<unsigned>(n - 1);
    const unsigned k = std::min(m_currentWayPtIndex + 1, last);
    // Counted on the primitive's own reference, never read back from the controller.
    if ((m_desiredPose.m_pos - m_waypointPoses[k].m_pos).norm() < 0.01)
      m_currentWayPtIndex = std::min(m_currentWayPtIndex + 1, last);
    reported = static_cast<int>(m_currentWayPtIndex);
    if (m_currentWayPtIndex == last && !m_reachedTarget) reported = static_cast<int>(n) - 2;
  }
  if ((st = setStateData("waypointIndex", &reported)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  if (m_ptTime - m_trajStartTime > m_trajDuration + 1e-9) {
    m_flangeGoal = m_goalPose * m_flangeTransform;
    m_reachedCount = task->reachedPose(m_flangeGoal) ? m_reachedCount + 1 : 0;
  }
  if (m_reachedCount > 9) {
    m_waypointPoses.clear();
    m_reachedTarget = true;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (auto* blending = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl")))
    blending->m_blendActive = false;
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::decelEnter(const QzvStateSet&, QzvCmdSet*) {
  m_terminated = false;
  m_decelerating = true;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::decelExit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_decelerating = false;
  const QzvSt st = exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
