/*
 * Moves the tool along a Cartesian path through waypoints while a posture task blends the joints.
 * A background job builds the trajectory in a slot of its own and publishes it through the slot's
 * built flag. execute() swaps a finished slot into the members and samples it from then on; until
 * that moment it only moves the start time along. The variant at the end also holds one chosen
 * joint with a separate joint task.
 */
#include "CPrimitiveMove.h"

#include <algorithm>

#include "CTaskJntCtrl.h"
#include "CTaskPostureBlending.h"
#include "QzvWaypointMoveSetup.h"

namespace qzv {

CPrimitiveMove::CPrimitiveMove() {
  m_typeName = "MOVE";
  m_linVel = Eigen::VectorXd::Zero(3);
  m_linAcc = Eigen::VectorXd::Zero(3);
  for (JobSlot& slot : m_slots) {
    slot.waypoints.reserve(k_reservedWaypoints);
    // Two more than the via-points, because resolveWaypoints() puts the entry pose before them and
    // the target after them.
    slot.waypointsWrd.reserve(k_reservedWaypoints + 2);
  }
}

// Stopped here as well as in the base destructor, which runs only when this class's members and
// its buildSlot() override are already gone.
CPrimitiveMove::~CPrimitiveMove() { m_job.stop(); }

QzvSt CPrimitiveMove::updateInputParams() {
  QzvSt st = CPrimitiveMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  st = readInput(in, "maxAcc", &m_maxLinAcc);
  // Each read runs only if the one before succeeded, so st keeps the first failure.
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &m_maxAngAcc);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetPosTolLevel);
  if (st == QZV_OK) st = readInput(in, "maxRadiusCurvature", &m_blendDeviation);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMove::preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) {
  m_trajStartTime = 0.0;
  // enter() calls this before queueSlotJob() copies the limits, so the job builds with the scaled
  // values.
  waypointmove::scaleLimits(velocityScale(), m_maxLinVel, m_maxAngVel, m_maxLinAcc, m_maxAngAcc);
  // The trajectory of the previous run is no longer sampled; the job replaces it.
  m_trajComplete.store(false, std::memory_order_release);
  // Keeps takeSlot() away from the previous run's slot until queueSlotJob() has claimed a new one.
  m_hasSlot = false;
  return QZV_OK;
}

// Shared by the job and by configureTrajGenerator(). Once the limits have passed, *out is emptied
// and filled again only with a completed trajectory, so a later failure leaves it null.
// Near-duplicate points are erased from the caller's own list, which then matches the path that
// was built.
QzvSt CPrimitiveMove::buildTrajectory(std::vector<QzvFrame>& waypoints, double blendDeviation, double linVel,
                                      double linAcc, double angVel, double angAcc,
                                      std::unique_ptr<SimpleCartesianTrajectoryWrapper>* out) {
  QzvSt st = waypointmove::checkPositiveLimits(linVel, linAcc, angVel, angAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  out->reset();  // not sampled since entry: the control thread holds no reference to it
  auto traj = std::make_unique<SimpleCartesianTrajectoryWrapper>();
  std::vector<std::size_t> equal;
  for (std::size_t i = 0; i + 1 < waypoints.size(); ++i) {
    // Of two nearly equal neighbours the earlier one is dropped, so the last waypoint, the goal,
    // is always kept: A, A', B becomes A', B.
    if (waypoints[i].isEqual(waypoints[i + 1], 0.002, 0.05)) equal.push_back(i);
  }
  // Sorting through reverse iterators puts the highest index first. With indices 1 and 3, erasing
  // 3 first leaves 1 valid; erasing 1 first would shift the point meant by 3.
  std::sort(equal.rbegin(), equal.rend());
  for (std::size_t i : equal) waypoints.erase(waypoints.begin() + static_cast<std::ptrdiff_t>(i));
  st = traj->initialize(waypoints, blendDeviation, linVel, linAcc, angVel, angAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Completion (and the duration) are read here, in the job, before the control thread may sample.
  if (!traj->isTrajectoryGenerated()) return _QZV_ERROR(QZV_FAULT, "the Cartesian trajectory was not completed");
  *out = std::move(traj);
  return QZV_OK;
}

// Builds straight into the members that execute() samples, whereas buildSlot() works on a slot's
// copies.
QzvSt CPrimitiveMove::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  m_desiredPose = m_waypointsWrd.front();
  const QzvSt st = buildTrajectory(m_waypointsWrd, m_blendDeviation, m_maxLinVel, m_maxLinAcc, m_maxAngVel,
                                   m_maxAngAcc, &m_traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set after m_traj: a thread that reads true with acquire also sees the finished trajectory.
  m_trajComplete.store(true, std::memory_order_release);
  return QZV_OK;
}

// Adds this move's own inputs to those queueSlotJob() has copied. The job works on these copies,
// so a later updateInputParams() cannot change a build under way.
void CPrimitiveMove::fillSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  slot.maxLinAcc = m_maxLinAcc;
  slot.maxAngAcc = m_maxAngAcc;
  slot.blendDeviation = m_blendDeviation;
  fillSlotExtras(index);
}

// Runs in the job. A cancelled job returns QZV_OK but leaves built false, so takeSlot() never
// picks up its result.
QzvSt CPrimitiveMove::buildSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  QzvSt st = resolveWaypoints(slot.resolver, slot.entryPose, slot.waypoints, slot.target, &slot.waypointsWrd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.goalPose = slot.waypointsWrd.back();
  // Has to come before buildTrajectory(), which is handed these limits; a later cap would not
  // reach the trajectory.
  if (slot.manual) capManualSpeeds(*m_controller->getRobotData(), &slot.maxLinVel, &slot.maxAngVel);
  if (m_job.cancelled()) return QZV_OK;
  st = buildTrajectory(slot.waypointsWrd, slot.blendDeviation, slot.maxLinVel, slot.maxLinAcc, slot.maxAngVel,
                       slot.maxAngAcc, &slot.traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = buildSlotExtras(index)) != QZV_OK) return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  // Last write to the slot: the acquire load in takeSlot() makes all the writes before it visible
  // to the cycle.
  slot.built.store(true, std::memory_order_release);
  return QZV_OK;
}

// Runs in the control cycle and acts at most once per entry, since m_trajComplete turns it off
// afterwards. The waypoint list and the trajectory are exchanged by swap, which neither copies
// them nor allocates.
void CPrimitiveMove::takeSlot() {
  if (!m_hasSlot || m_trajComplete.load(std::memory_order_relaxed)) return;
  JobSlot& slot = m_slots[m_slot];
  if (!slot.built.load(std::memory_order_acquire)) return;
  // The trajectory sampled before goes into the slot: the next job there frees it, off the cycle.
  m_waypointsWrd.swap(slot.waypointsWrd);
  m_traj.swap(slot.traj);
  m_startPose = slot.entryPose;
  m_goalPose = slot.goalPose;
  // The limits are taken back because the job may have lowered them for manual mode.
  m_maxLinVel = slot.maxLinVel;
  m_maxAngVel = slot.maxAngVel;
  takeSlotExtras(m_slot);
  m_trajComplete.store(true, std::memory_order_release);
  // From here on the base class counts waypoints and checks arrival, so the start, goal and path
  // must already be in place.
  m_setUpDone.store(true, std::memory_order_release);
}

// Runs at entry, when the job may still be building. The pose task gets the current flange pose
// and the posture task the measured joints, so the arm has a goal to hold until the first sample.
QzvSt CPrimitiveMove::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  waypointmove::holdPoseTask(*task, m_controller->getDynamics()->m_flangePose, m_maxLinVel, m_maxAngVel,
                             m_targetPosTolLevel);
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no blending posture task PostureControl", m_ptName);
  posture->m_limitJntVel = true;
  posture->m_maxJntVel = m_controller->getRobotData()->manual_joint_speed_limits;
  const QzvSt st = posture->setInitGoalJntPos(m_controller->m_sensorData.joint_positions);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMove::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  takeSlot();
  if (!m_trajComplete.load(std::memory_order_acquire)) {
    // The start time follows the run time while the trajectory is awaited, so the path starts near
    // its beginning: if the last waiting cycle was at 0.012 and this one is at 0.013, t is 0.001.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  SimpleCartesianTrajectoryWrapper* traj = m_traj.get();
  m_trajDuration = traj->m_duration;
  // Written as a negated test so that a NaN duration is caught too. The duration is already
  // stored, so for a very short path checkTermination() can still compare the arm with the goal.
  if (!(m_trajDuration > k_ptDurationEps)) return QZV_OK;
  const double t = m_ptTime - m_trajStartTime;
  QzvSt st = traj->solvePose(t, m_desiredPose);
  if (st == QZV_OK) st = traj->getTranslationVelocity(t, &m_linVel);
  if (st == QZV_OK) st = traj->getTranslationAcceleration(t, &m_linAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The path is planned for the controlled point but the pose task takes a flange goal, so each
  // sample is multiplied by the transform taken at entry.
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  task->setGoalPose(m_desiredFlangePose);
  task->m_goalLinVel = m_linVel.head<3>();
  task->m_goalLinAcc = m_linAcc.head<3>();
  m_controller->m_refTwist.head<3>() = m_linVel.head<3>();
  // Only the translation velocity is sampled; the angular half is cleared so that no older value
  // stays in the reference.
  m_controller->m_refTwist.tail<3>().setZero();
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_controller->m_refTwist;
  if (cmds != nullptr && cmds->m_cartCmdData != nullptr) {
    QzvCartCmdData& c = *cmds->m_cartCmdData;
    c.tcpPose = m_desiredPose;
    c.tcpVel << m_linVel.head<3>(), Eigen::Vector3d::Zero();
    c.tcpAcc << m_linAcc.head<3>(), Eigen::Vector3d::Zero();
  }
  static const std::vector<double> k_unused;
  (void)logCtrlInfo(states, k_unused, k_unused, k_unused);  // always succeeds
  auto* posture = dynamic_cast<CTaskPostureBlending*>(getControlTask("PostureControl"));
  if (posture == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no blending posture task PostureControl", m_ptName);
  // Blending needs the duration, so it cannot start at entry. The flag is set only after a
  // successful start and lasts until exit(), which gives one start per run.
  if (!m_blendingStarted) {
    if ((st = posture->startMotionWithBlending(m_trajDuration, 0.2, 0.2, m_preferJntPos)) != QZV_OK)
      return _QZV_ERROR(st);
    m_blendingStarted = true;
  }
  // Assigning an Eigen vector of another length would resize the reference, so it is copied only
  // when the lengths agree.
  if (m_controller->m_refPostureJntPos.size() == posture->m_goalJntPos.size())
    m_controller->m_refPostureJntPos = posture->m_goalJntPos;
  if (m_controller->m_refPostureJntVel.size() == posture->m_goalJntVel.size())
    m_controller->m_refPostureJntVel = posture->m_goalJntVel;
  return QZV_OK;
}

QzvSt CPrimitiveMove::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveMoveBase::exit(states, cmds);
  // Cleared before the status is checked, so the next run starts its blending even if the base
  // exit failed.
  m_blendingStarted = false;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------

CPrimitiveMoveNoRedundancy::CPrimitiveMoveNoRedundancy() { m_typeName = "MOVE_NOREDUNDANCY"; }

QzvSt CPrimitiveMoveNoRedundancy::updateInputParams() {
  QzvSt st = CPrimitiveMove::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "fixedJointIndex", &m_fixedJoint)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The full setup of the plain move comes first; the joint task is then added on top of it.
QzvSt CPrimitiveMoveNoRedundancy::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMove::configureControlTasks(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* joint = dynamic_cast<CTaskJntCtrl*>(getControlTask("JointControl"));
  if (joint == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no joint task JointControl", m_ptName);
  // Joints count from 1 here. The test comes before the cast below, where -1 would turn into a
  // huge unsigned index.
  if (m_fixedJoint < 1) return _QZV_ERROR(QZV_FAULT, "Controlled joint index should between [1,{:d}]", m_controller->getRobotData()->dof);
  if ((st = joint->setCtrlJnt(static_cast<unsigned>(m_fixedJoint), true)) != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  // The goal is the position measured at entry, so the chosen joint is held where it was when the
  // move began.
  joint->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

}  // namespace qzv
