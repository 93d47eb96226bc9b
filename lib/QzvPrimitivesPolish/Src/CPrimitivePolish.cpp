/*
 * Moves a tool along waypoints parsed from a trajectory file while a unified motion and force task
 * controls the contact. enter() captures the pose and system state on the control thread, and
 * configureTrajGenerator() starts a preparation job. That job works on an EntryRecord: it parses
 * the file, resolves the route, adds an approach leg where needed and initializes the planner.
 * adoptRoute() then takes the finished route into the members. During the move
 * updateControlUnified() can align the task's force frame with the path, and exit() puts that
 * frame back.
 */
#include "CPrimitivePolish.h"

#include "QzvPolishCommon.h"

namespace qzv {

CPrimitivePolish::CPrimitivePolish() {
  m_typeName = "POLISH";
  m_routeMove = true;
  // Up to k_reservedPolishWaypoints entries can be stored later without the containers having to
  // grow.
  m_waypointCoords.reserve(k_reservedPolishWaypoints);
  m_waypointPoses.reserve(k_reservedPolishWaypoints);
  m_maxForceVel = 100.0;
  m_maxForceAcc = 1000.0;
  m_frictionViscousCoeff = 0.0;
}

// The job is stopped in the destructor body, while the members it works with still exist. Derived
// classes repeat the call because their own fields and overrides are already gone when this body
// runs.
CPrimitivePolish::~CPrimitivePolish() { m_job.stop(); }

// Must run after the base class has read its parameters: with the edge frame on, the force axis is
// overwritten so that only y is force controlled. With it off, m_forceAxis stays as it was.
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
  // The pose has to be in m_entryPose before configureTrajGenerator() and fillEntryRecord() run,
  // since both read it. If it can't be obtained, the rest of the entry is skipped.
  QzvSt st = getCurControlledPtPose(m_entryPose);
  if (st == QZV_OK) st = enterWithoutConfigWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_entryPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  // Checked before the job is started, so an overlong name fails the entry at once. A name of
  // exactly k_maxPathChars characters is still accepted.
  if (m_fileName.size() > k_maxPathChars)
    return _QZV_ERROR(QZV_FAULT, "trajectory file name of {} characters is longer than the {} allowed",
                      m_fileName.size(), k_maxPathChars);
  const QzvSt st = startEntryJob("CPrimitivePolish-initializeMoveInstructionFromProto", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Copies the members the job needs into the record. A new input for the job belongs here too, so
// that the job does not read a member the control thread may be changing.
QzvSt CPrimitivePolish::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitiveComposedMoveHybrid::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.path.assign(m_fileName);  // the name inside the trajectory folder, resolved by the job
  rec.start = m_entryPose;
  rec.systemState = m_entrySystemState;
  return QZV_OK;
}

QzvSt CPrimitivePolish::runEntryJob(EntryRecord& rec) {
  // The job reads the record only: the file name, the entry pose and the system state at entry.
  const QzvSt st = initializeMoveInstructionFromProto(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::initializeMoveInstructionFromProto(EntryRecord& rec) {
  QzvSt st = parseTrajectoryProto(rec.path, rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // In a manual state each waypoint speed is capped, and slower ones are left alone: with a limit
  // of 0.25, speeds 0.1 and 0.5 become 0.1 and 0.25. This has to precede entryControl(), which
  // copies the first speed for the approach leg and plans with the list.
  if (isManualState(&rec.systemState)) {
    const double limit = polish::manualTcpSpeedLimit(*m_controller->getRobotData());
    for (double& v : rec.route.vels) v = std::min(v, limit);
  }
  if ((st = configureRoute(rec)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = entryControl(rec)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::configureRoute(EntryRecord& rec) {
  QzvSt st = resolveRouteFrom(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = originalWaypointsProcessingProto(rec.route)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitivePolish::adoptRoute(PatternRoute& route) {
  CPrimitiveComposedMoveHybrid::adoptRoute(route);
  m_approachAdded = route.approachAdded;
}

QzvSt CPrimitivePolish::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveComposedMoveHybrid::configureControlTasks(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set here, on the control thread, rather than by the preparation job, so the
  // job never writes a task the cycle reads and the level-based tolerances set
  // just above cannot overwrite these.
  const QzvRobotType type = m_controller->getRobotData()->robot_type;
  // Other robot types keep the tolerances set by the base class.
  if (type == QzvRobotType::RirIveZev || type == QzvRobotType::Bullet) {
    m_unifiedTask->m_posTolerance = 0.002;
    m_unifiedTask->m_oriTolerance = 0.05;
  }
  return QZV_OK;
}

// Decides whether the tool first needs a leg from its start pose to the first waypoint, then
// initializes the plan. An empty route is an error, because front() is read below.
QzvSt CPrimitivePolish::entryControl(EntryRecord& rec) {
  PatternRoute& r = rec.route;
  r.approachAdded = false;
  if (r.poses.empty()) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no waypoint", m_ptName);
  const QzvFrame& start = r.start;
  Eigen::Vector3d d = start.m_rot * (start.m_pos - r.poses.front().m_pos);
  // Offsets on force-controlled axes don't count towards the approach distance. With force on y
  // only, d = (3, 4, 0) becomes (3, 0, 0), so the length compared is 3 and not 5.
  for (std::size_t i = 0; i < 3; ++i) {
    if (rec.forceAxis[i] == 1) d[static_cast<Eigen::Index>(i)] = 0.0;
  }
  if (d.norm() >= k_approachDistance) {
    // The start pose becomes waypoint 0, and each list that has entries gets a copy of its first
    // one, which keeps index i of every such list on the same waypoint. Lists without entries stay
    // empty.
    r.poses.insert(r.poses.begin(), start);
    if (!r.vels.empty()) r.vels.insert(r.vels.begin(), r.vels.front());
    if (!r.accs.empty()) r.accs.insert(r.accs.begin(), r.accs.front());
    if (!r.wrenches.empty()) r.wrenches.insert(r.wrenches.begin(), r.wrenches.front());
    if (!r.profiles.empty()) r.profiles.insert(r.profiles.begin(), r.profiles.front());
    if (!r.zones.empty()) r.zones.insert(r.zones.begin(), r.zones.front());
    r.approachAdded = true;
  }
  const QzvSt st = initializeTrajectoryPlan(r, dynamic_cast<ComposedTrajectoryPlanner*>(rec.planner));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::updateControlUnified(const QzvStateSet& states, QzvCmdSet* cmds, CTaskUnifiedMotionForce* task,
                                             bool flange) {
  QzvSt st = CPrimitiveComposedMoveHybrid::updateControlUnified(states, cmds, task, flange);
  if (st == QZV_OK) st = updateControlForEdgeLearntTraj(cmds, task);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // cmds is optional; without it the task is still updated and only the force frame output is left
  // out.
  if (cmds != nullptr) {
    cmds->m_forceFrame.m_cmdPose = m_desiredPose;
    cmds->m_forceFrame.m_cmdTwist = m_sampleVel;
    cmds->m_forceFrame.m_wrench = m_goalWrench;
  }
  return QZV_OK;
}

QzvSt CPrimitivePolish::updateControlForEdgeLearntTraj(QzvCmdSet* cmds, CTaskUnifiedMotionForce* task) {
  // Tested before the task pointer, so a null task is an error only when the edge frame is in use.
  if (!m_edgeLearntTrajFrame) return QZV_OK;
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  const Eigen::Matrix3d& R = m_desiredPose.m_rot;
  if (!polish::pathFrame(R, m_sampleVel.head<3>(), static_cast<double>(m_edgeLearntTrajForceCtrlDir), &m_pathFrameWork))
    return QZV_OK;  // standing still or no side normal: the frame keeps its last value
  task->m_pathFrame.m_pos.setZero();
  // Expresses the path frame relative to the desired pose. If both have the same orientation, the
  // product is the identity.
  task->m_pathFrame.m_rot.noalias() = R.transpose() * m_pathFrameWork;
  polish::publishForceFrame(cmds, task->m_pathFrame.m_rot.transpose());
  return QZV_OK;
}

QzvSt CPrimitivePolish::checkReachTarget() {
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  // The earlier state is kept so that the warning appears only when a call that began with the
  // target not reached declares it, not on each later cycle.
  const bool before = m_reachedTarget;
  // The pose is not compared until the planner is ready.
  const bool reached = plannerReady() && m_unifiedTask->reachedHybridPose(m_goalPose);
  bool declared = false;
  const QzvSt st = reachedGoalForReal(reached, &declared);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (declared && !before) _QZV_WARNING("got reachedGoalEnoughTimes");
  return QZV_OK;
}

QzvSt CPrimitivePolish::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Runs before the base check, so that the base sees this cycle's result. The call is virtual: a
  // derived class may set m_terminated in its own checkReachTarget().
  QzvSt st = checkReachTarget();
  if (st == QZV_OK) st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePolish::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // An error from the base exit is held back until the frames are reset, so a failed exit does not
  // leave the path frame behind for the next user of the task.
  const QzvSt st = CPrimitiveComposedMove::exit(states, cmds);
  // A primitive configured without the unified task (coordinate learning) has no frame to reset.
  if (auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"))) task->m_pathFrame = QzvFrame();
  polish::resetForceFrame(cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
