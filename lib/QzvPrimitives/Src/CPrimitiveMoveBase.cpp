/*
 * Carries the steps that Cartesian moves share: reading inputs, preparing an entry, queueing the
 * job that builds the trajectory, counting waypoints and detecting arrival. enter() takes the
 * poses it needs from the controller on the control thread, copies them with the inputs into a
 * free slot and starts the job. The derived move supplies buildSlot() and sets m_setUpDone once it
 * has taken the result. Waypoint counting and the arrival check wait for that flag.
 */
#include "CPrimitiveMoveBase.h"

#include <algorithm>

namespace qzv {

CPrimitiveMoveBase::~CPrimitiveMoveBase() { m_job.stop(); }

QzvSt CPrimitiveMoveBase::getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const {
  const QzvSt st = resolver().getWaypointPoseInWorld(index, coord, m_waypointsWrd, pose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "target", &m_target);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypoints.clear();
  if ((st = readInput(in, "waypoints", &m_waypoints)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "maxVel", &m_maxLinVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "maxRotVel", &m_maxAngVel)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // An earlier entry's job is only cancelled: it keeps building in its own slot, which this
  // entry does not touch, and nothing here waits for it.
  m_job.cancel();
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objPool = states.m_objPool;
  if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  m_waypointIndex = 0;
  m_reachedTarget = false;
  // The largest double stands for "not known yet": no run time reaches this duration before
  // execute() stores the real one, and the first waypoint distance measured always counts as
  // getting closer.
  m_trajDuration = std::numeric_limits<double>::max();
  m_closestDistance = std::numeric_limits<double>::max();
  m_reachedCount = 0;
  m_setUpDone.store(false, std::memory_order_release);
  // The controller's model belongs to the control thread: what the job needs of it is taken here.
  if ((st = getCurControlledPtPose(m_entryPose)) != QZV_OK) return _QZV_ERROR(st);
  m_desiredPose = m_entryPose;  // the reference starts where the arm is, until the trajectory runs
  if ((st = getFlangeTransformation(m_flangeTransform)) != QZV_OK) return _QZV_ERROR(st);
  // The derived move may scale its limits in this step, so it must precede queueSlotJob(), which
  // copies them into the slot.
  if ((st = preProcessTrajectoryGeneratorState(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = queueSlotJob(states)) != QZV_OK) return _QZV_ERROR(st, "Couldn't add task into TaskPool");
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Does the work of the job directly on the members, in the caller's thread. The order matters: the
// trajectory needs the resolved waypoints and the speeds already capped for manual mode.
QzvSt CPrimitiveMoveBase::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = manualModeSetup(states)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureTrajGenerator(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::queueSlotJob(const QzvStateSet& states) {
  m_hasSlot = false;
  // A slot no job holds: an earlier entry's job still queued or running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_jobSlots);
  if (!lease)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free job slot: the {:d} jobs of earlier entries "
                      "are still queued or running", m_ptName, k_jobSlots);
  EntryInputs* in = slotInputs(lease.index());
  // Relaxed order is enough: no job holds this slot now, and the new one is started further down.
  in->built.store(false, std::memory_order_relaxed);
  // Into the slot's own storage (made at load): the job reads nothing the next entry writes.
  in->resolver = resolver();
  in->entryPose = m_entryPose;
  in->waypoints = m_waypoints;
  in->target = m_target;
  // The mode is fixed at entry; a change while the job waits in the queue does not alter its speed
  // cap.
  in->manual = isManualState(states.m_systemState);
  in->maxLinVel = m_maxLinVel;
  in->maxAngVel = m_maxAngVel;
  fillSlot(lease.index());
  m_slot = lease.index();  // the cycle takes this slot once its job has built it
  m_hasSlot = true;
  // The lease moves into the closure, so the slot stays claimed for as long as the closure lives,
  // even after a later entry has cancelled the job. That is why m_slot is read from the lease
  // beforehand.
  const QzvSt st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildSlot(lease.index()); },
                               "PrimitiveMove-ConfigureTrajectryGenerator", 20);
  if (st != QZV_OK) {
    // No job will ever set built for this slot, so the cycle must not wait for it.
    m_hasSlot = false;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Only lowers the speeds, never raises them. With a scale of 0.8 and a TCP limit of 0.25 the cap
// is 0.5 * 0.8 * 0.25 = 0.1: a speed of 0.3 becomes 0.1 and one of 0.05 stays. The job applies it
// to its slot's copies, manualModeSetup() to the members.
void CPrimitiveMoveBase::capManualSpeeds(const QzvRobotData& data, double* linVel, double* angVel) {
  const double s = data.manual_speed_scale;
  *linVel = std::min(*linVel, 0.5 * s * data.manual_tcp_speed_limit);
  *angVel = std::min(*angVel, 0.5 * s * data.manual_tcp_angular_speed_limit);
}

QzvSt CPrimitiveMoveBase::manualModeSetup(const QzvStateSet& states) {
  if (!isManualState(states.m_systemState)) return QZV_OK;
  capManualSpeeds(*m_controller->getRobotData(), &m_maxLinVel, &m_maxAngVel);
  return QZV_OK;
}

// The result holds the start, the via-points and the target in that order: two via-points give
// four poses, with the target at index 3. Even without via-points there are two, so callers may
// use front() and back().
QzvSt CPrimitiveMoveBase::resolveWaypoints(const QzvCoordResolver& resolver, const QzvFrame& start,
                                           const std::vector<QzvCoordinate>& vias, const QzvCoordinate& target,
                                           std::vector<QzvFrame>* out) {
  QzvCoordinate first;
  first.frame = start;
  first.coordType = CoordinateType::WORLD;
  first.coordRef = k_worldOrigin;
  std::vector<QzvCoordinate> coords;
  coords.reserve(vias.size() + 2);
  coords.push_back(first);
  coords.insert(coords.end(), vias.begin(), vias.end());
  coords.push_back(target);
  out->assign(coords.size(), QzvFrame());
  out->front() = start;
  const QzvSt st = resolver.resolveAll(coords, *out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  m_startPose = m_entryPose;
  const QzvSt st = resolveWaypoints(resolver(), m_startPose, m_waypoints, m_target, &m_waypointsWrd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_goalPose = m_waypointsWrd.back();
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Two poses are only the start and the goal, with no via-point to count. The size test also ends
  // the counting once checkTermination() has cleared the list.
  if (setUpDone() && m_waypointsWrd.size() > 2) {
    const int last = static_cast<int>(m_waypointsWrd.size()) - 1;
    // The waypoint being approached is the one after the last passed, held at the final index so
    // that the lookup below stays in range.
    const int k = std::min(m_waypointIndex + 1, last);
    // Counted on the primitive's own reference, never read back from the controller.
    const double d = (m_waypointsWrd[static_cast<std::size_t>(k)].m_pos - m_desiredPose.m_pos).norm();
    // A waypoint counts as passed when the distance to it grows again. Distances of 0.30, 0.10 and
    // 0.12 advance the index at 0.12; the closest distance then starts afresh for the next
    // waypoint.
    if (d > m_closestDistance) {
      m_waypointIndex = k;
      m_closestDistance = std::numeric_limits<double>::max();
    } else {
      m_closestDistance = d;
    }
  }
  if ((st = setStateData("waypointIndex", &m_waypointIndex)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  if (setUpDone() && m_ptTime >= m_trajDuration) {
    m_flangeGoal = m_goalPose * m_flangeTransform;
    // Counts checks in a row: a single miss sets it back to zero, so a brief pass through the
    // tolerance is not taken as arrival.
    m_reachedCount = task->reachedPose(m_flangeGoal) ? m_reachedCount + 1 : 0;
  }
  // Ten hits in a row are needed, and the measured joint velocities must have settled as well.
  if (m_reachedCount > 9) {
    const Eigen::VectorXd& v = m_controller->m_sensorData.joint_velocities;
    if (v.norm() < k_settledJntVelNorm) {
      m_waypointsWrd.clear();
      m_reachedTarget = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Helper for moves that set m_desiredPose themselves. The pose task gets the flange goal, while
// the controller and the command data get the pose of the controlled point. Callers that do not
// need the task may pass null for it.
QzvSt CPrimitiveMoveBase::commandDesiredPose(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri** task) {
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  CTaskPosOri* poseTask = posOriTask();
  if (poseTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  poseTask->setGoalPose(m_desiredFlangePose);
  m_controller->m_desiredTcpPose = m_desiredPose;
  if (cmds != nullptr && cmds->m_cartCmdData != nullptr) cmds->m_cartCmdData->tcpPose = m_desiredPose;
  static const std::vector<double> k_unused;
  (void)logCtrlInfo(states, k_unused, k_unused, k_unused);  // always succeeds
  if (task != nullptr) *task = poseTask;
  return QZV_OK;
}

}  // namespace qzv
