#include "CPrimitiveCartesianMoveBase.h"

#include <algorithm>

#include "CTaskPostureBlending.h"

namespace qzv {

namespace {
constexpr int k_tcp = static_cast<int>(SpecialLink::tcp);
constexpr int k_camera = static_cast<int>(SpecialLink::camera);
}  // namespace

CTaskPosOri* CPrimitiveCartesianMoveBase::posOriTask() const {
  return dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
}

QzvCoordResolver CPrimitiveCartesianMoveBase::resolver() const {
  QzvCoordResolver r;
  r.m_paramPool = m_paramPool;
  r.m_objPool = m_objPool;
  r.m_trajMessage = "Please use getWaypointPoseInWorld(() instead";
  r.m_checkVarSelfReference = true;
  return r;
}

QzvSt CPrimitiveCartesianMoveBase::getCurControlledPtPose(QzvFrame& pose) const {
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (m_ctrlLinkType == k_tcp) {
    pose = model->m_tcpPose;
  } else if (m_ctrlLinkType == k_camera) {
    pose = model->m_camPose;
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not specify the control link in primitive [{:s}]", m_ptName);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::getFlangeTransformation(QzvFrame& transform) const {
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (m_ctrlLinkType == k_tcp) {
    transform = model->m_tcpInFlange.inverse();
  } else if (m_ctrlLinkType == k_camera) {
    transform = model->m_camPose.inverse() * model->m_flangePose;
  } else {
    return _QZV_ERROR(QZV_FAULT, "did not specify the control link in primitive [{:s}]", m_ptName);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const {
  const QzvSt st = resolver().getPoseInWorld(coord, pose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord,
                                                          QzvFrame& pose) const {
  const QzvSt st = resolver().getWaypointPoseInWorld(index, coord, m_waypointPoses, pose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CPrimitiveCartesianMoveBase::CPrimitiveCartesianMoveBase() {
  // Storage for what every entry fills, taken once when the primitive is loaded.
  m_waypointCoords.reserve(k_reservedWaypoints);
  m_waypointPoses.reserve(k_reservedWaypoints);
  m_preferJntPos.setZero(7);
}

QzvSt CPrimitiveCartesianMoveBase::updatePreferJntPos() {
  ParamVector7d prefer;
  const QzvSt st = readInput(m_inputParams, "preferJntPos", &prefer);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller->getRobotData()->dof != 7)
    return _QZV_ERROR(QZV_FAULT, "preferJntPos has 7 values for a robot of {:d} joints", m_controller->getRobotData()->dof);
  m_preferJntPos = prefer * k_deg2rad;  // sized at construction: no temporary, no new storage
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::setGoalTolerance(double posTol, double oriTol) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return QZV_FAULT;
  task->m_posTolerance = posTol;
  task->m_oriTolerance = oriTol;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::logCtrlInfo(const QzvStateSet&, const std::vector<double>&,
                                               const std::vector<double>&, const std::vector<double>&) {
  m_controller->m_refPose = m_desiredPose;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::updateInputParams() {
  m_waypointCoords.clear();
  QzvSt st = readInput(m_inputParams, "waypoints", &m_waypointCoords);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objPool = states.m_objPool;
  if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  m_currentWayPtIndex = 0;
  m_reachedTarget = false;
  m_trajStartTime = 0.0;
  m_reachedCount = 0;
  m_trajDuration = std::numeric_limits<double>::max();
  if ((st = getFlangeTransformation(m_flangeTransform)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureWaypoints(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureTrajGenerator(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = getCurControlledPtPose(m_startPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  QzvCoordinate start;
  start.frame = m_startPose;
  start.coordType = CoordinateType::WORLD;
  start.coordRef = k_worldOrigin;
  m_waypointCoords.insert(m_waypointCoords.begin(), start);
  m_waypointPoses.assign(m_waypointCoords.size(), QzvFrame());
  m_waypointPoses.front() = m_startPose;
  const std::size_t n = m_waypointCoords.size();
  if (n < 2) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no target", m_ptName);
  if ((st = getWaypointPoseInWorld(n - 1, m_waypointCoords[n - 1], m_waypointPoses[n - 1])) != QZV_OK)
    return _QZV_ERROR(st);
  m_goalPose = m_waypointPoses[n - 1];
  for (std::size_t i = 1; i < n; ++i) {
    if ((st = getWaypointPoseInWorld(i, m_waypointCoords[i], m_waypointPoses[i])) != QZV_OK) return _QZV_ERROR(st);
  }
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
    if ((m_controller->m_refPose.m_pos - m_waypointPoses[k].m_pos).norm() < 0.01)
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
  m_velocityScale = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveCartesianMoveBase::decelExit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_velocityScale = 1.0;
  const QzvSt st = exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
