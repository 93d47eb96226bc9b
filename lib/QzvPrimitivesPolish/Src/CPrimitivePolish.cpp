#include "CPrimitivePolish.h"

#include "QzvPolishCommon.h"

namespace qzv {

CPrimitivePolish::CPrimitivePolish() {
  m_typeName = "POLISH";
  m_waypointCoords.reserve(k_reservedPolishWaypoints);
  m_waypointPoses.reserve(k_reservedPolishWaypoints);
  m_maxForceVel = 100.0;
  m_maxForceAcc = 1000.0;
  m_frictionViscousCoeff = 0.0;
}

CPrimitivePolish::~CPrimitivePolish() { m_job.stop(); }

QzvSt CPrimitivePolish::updateEdgeLearningInputs() {
  QzvSt st = readInput(m_inputParams, "edgeLearntTrajFrame", &m_edgeLearntTrajFrame);
  if (st == QZV_OK) st = readInput(m_inputParams, "edgeLearntTrajForceCtrlDir", &m_edgeLearntTrajForceCtrlDir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_edgeLearntTrajFrame) m_forceAxis << 0, 1, 0, 0, 0, 0;
  return QZV_OK;
}

QzvSt CPrimitivePolish::updateInputParams() {
  QzvSt st = CPrimitiveComposedMoveHybrid::updateInputParams();
  if (st == QZV_OK) st = updateEdgeLearningInputs();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // What the preparation job needs of the control thread's data is taken here.
  m_entrySystemState = states.m_systemState != nullptr ? *states.m_systemState : SystemState::UNKNOWN;
  QzvSt st = getCurControlledPtPose(m_entryPose);
  if (st == QZV_OK) st = enterWithoutConfigWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_entryPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  if (m_fileName.size() > k_maxPathChars)
    return _QZV_ERROR(QZV_FAULT, "trajectory file name of {} characters is longer than the {} allowed",
                      m_fileName.size(), k_maxPathChars);
  const QzvSt st = startEntryJob("CPrimitivePolish-initializeMoveInstructionFromProto", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitiveComposedMoveHybrid::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.path.assign(m_fileName);  // the name inside the trajectory folder, resolved by the job
  rec.start = m_entryPose;
  rec.systemState = m_entrySystemState;
  return QZV_OK;
}

QzvSt CPrimitivePolish::runEntryJob(EntryRecord& rec) {
  m_pathStart = rec.start;
  QzvStateSet jobStates;  // the system state only: the job reads no other database record
  jobStates.m_systemState = &rec.systemState;
  const QzvSt st = initializeMoveInstructionFromProto(rec.path, jobStates);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::initializeMoveInstructionFromProto(const std::string& fileName, const QzvStateSet& states) {
  QzvSt st = parseTrajectoryProto(fileName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (isManualState(states.m_systemState)) {
    const double limit = polish::manualTcpSpeedLimit(*m_controller->getRobotData());
    for (double& v : m_maxVel) v = std::min(v, limit);
  }
  if ((st = configureWaypoints(states, nullptr)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = entryControl()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  QzvSt st = resolveWaypointsFrom(m_pathStart);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = originalWaypointsProcessingProto()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveComposedMoveHybrid::configureControlTasks(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set here, on the control thread, rather than by the preparation job, so the
  // job never writes a task the cycle reads and the level-based tolerances set
  // just above cannot overwrite these.
  const QzvRobotType type = m_controller->getRobotData()->robot_type;
  if (type == QzvRobotType::RirIveZev || type == QzvRobotType::Bullet) {
    m_unifiedTask->m_posTolerance = 0.002;
    m_unifiedTask->m_oriTolerance = 0.05;
  }
  return QZV_OK;
}

QzvSt CPrimitivePolish::entryControl() {
  m_approachAdded = false;
  if (m_waypointPoses.empty()) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no waypoint", m_ptName);
  Eigen::Vector3d d = m_startPose.m_rot * (m_startPose.m_pos - m_waypointPoses.front().m_pos);
  for (int i = 0; i < 3; ++i) {
    if (m_forceAxis[i] == 1) d[i] = 0.0;
  }
  if (d.norm() >= k_approachDistance) {
    m_waypointPoses.insert(m_waypointPoses.begin(), m_startPose);
    if (!m_maxVel.empty()) m_maxVel.insert(m_maxVel.begin(), m_maxVel.front());
    if (!m_maxAcc.empty()) m_maxAcc.insert(m_maxAcc.begin(), m_maxAcc.front());
    if (!m_wrenches.empty()) m_wrenches.insert(m_wrenches.begin(), m_wrenches.front());
    if (!m_pathProfiles.empty()) m_pathProfiles.insert(m_pathProfiles.begin(), m_pathProfiles.front());
    if (!m_zones.empty()) m_zones.insert(m_zones.begin(), m_zones.front());
    m_approachAdded = true;
  }
  const QzvSt st = initializeTrajectoryPlan();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds, CTaskUnifiedMotionForce* task,
                                             bool flange) {
  QzvSt st = CPrimitiveComposedMoveHybrid::updateControlUnified(states, cmds, task, flange);
  if (st == QZV_OK) st = updateControlForEdgeLearntTraj(cmds, task);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (cmds != nullptr) {
    cmds->m_forceFrame.m_cmdPose = m_desiredPose;
    cmds->m_forceFrame.m_cmdTwist = m_sampleVel;
    cmds->m_forceFrame.m_wrench = m_goalWrench;
  }
  return QZV_OK;
}

QzvSt CPrimitivePolish::updateControlForEdgeLearntTraj(QzvCmdSet* cmds, CTaskUnifiedMotionForce* task) {
  if (!m_edgeLearntTrajFrame) return QZV_OK;
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  const Eigen::Matrix3d& R = m_desiredPose.m_rot;
  if (!polish::pathFrame(R, m_sampleVel.head<3>(), static_cast<double>(m_edgeLearntTrajForceCtrlDir), &m_pathFrameWork))
    return QZV_OK;  // standing still or no side normal: the frame keeps its last value
  task->m_pathFrame.m_pos.setZero();
  task->m_pathFrame.m_rot.noalias() = R.transpose() * m_pathFrameWork;
  polish::publishForceFrame(cmds, task->m_pathFrame.m_rot.transpose());
  return QZV_OK;
}

QzvSt CPrimitivePolish::checkReachTarget() {
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  const bool before = m_reachedTarget;
  const bool reached = plannerReady() && m_unifiedTask->reachedHybridPose(m_goalPose);
  bool declared = false;
  const QzvSt st = reachedGoalForReal(reached, &declared);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (declared && !before) _QZV_WARNING("got reachedGoalEnoughTimes");
  return QZV_OK;
}

QzvSt CPrimitivePolish::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = checkReachTarget();
  if (st == QZV_OK) st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveComposedMove::exit(states, cmds);
  // A primitive configured without the unified task (coordinate learning) has no frame to reset.
  if (auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"))) task->m_pathFrame = QzvFrame();
  polish::resetForceFrame(cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
