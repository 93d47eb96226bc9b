/*
 * Moves the arm through joint waypoints that carry position, velocity, acceleration and time,
 * along a quintic trajectory. enter checks the waypoints against the joint limits, copies them
 * into a free slot and starts a job that builds the curve; execute waits for that curve and then
 * samples it by elapsed time. A job holds its slot through a lease and works on the slot's own
 * copies, so a new entry can proceed while an older job is still running. checkTermination
 * compares the arm with the last waypoint once the curve has run out.
 */
#include "CPrimitiveMoveJointSpacePVAT.h"

#include <algorithm>

namespace qzv {

CPrimitiveMoveJointSpacePVAT::CPrimitiveMoveJointSpacePVAT() {
  m_typeName = "MOVEJNTSPACEPVAT";
  m_targetPosTolLevel = 3;
  // Slot 0 uses m_quintic and slot i uses spare i - 1, so four slots would need three spares.
  m_pvatSlots[0].quintic = &m_quintic;
  for (std::size_t i = 1; i < k_jobSlots; ++i) m_pvatSlots[i].quintic = &m_spareQuintics[i - 1];
}

QzvSt CPrimitiveMoveJointSpacePVAT::degToRad(ParamVector7d* values) {
  if (values == nullptr) return _QZV_ERROR(QZV_FAULT, "no joint vector to convert");
  *values *= k_deg2rad;
  return QZV_OK;
}

void CPrimitiveMoveJointSpacePVAT::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
  for (auto* list : {&m_wayPos, &m_wayVel, &m_wayAcc}) list->reserve(k_maxWaypoints);
  m_wayTime.reserve(k_maxWaypoints);
  m_targetPos.setZero(dofs);
  for (QzvTrajectoryState* s : {&m_start, &m_sample}) {
    s->position.setZero(dofs);
    s->velocity.setZero(dofs);
    s->acceleration.setZero(dofs);
  }
  for (PvatSlot& slot : m_pvatSlots) {
    for (auto* list : {&slot.pos, &slot.vel, &slot.acc}) list->reserve(k_maxWaypoints);
    slot.time.reserve(k_maxWaypoints);
    slot.start.position.setZero(dofs);
    slot.start.velocity.setZero(dofs);
    slot.start.acceleration.setZero(dofs);
  }
}

QzvSt CPrimitiveMoveJointSpacePVAT::updateInputParams() {
  QzvSt st = readBoundedInput("wayPosition", k_maxWaypoints, &m_wayPos);
  if (st == QZV_OK) st = readBoundedInput("wayVelocity", k_maxWaypoints, &m_wayVel);
  if (st == QZV_OK) st = readBoundedInput("wayAcceleration", k_maxWaypoints, &m_wayAcc);
  if (st == QZV_OK) st = readBoundedInput("wayTimeStamp", k_maxWaypoints, &m_wayTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The lists are converted in place, velocities and accelerations included, so they hold radians
  // from here on. A second pass without a fresh read would scale them twice.
  for (auto* list : {&m_wayPos, &m_wayVel, &m_wayAcc}) {
    for (ParamVector7d& v : *list) {
      if ((st = degToRad(&v)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  // buildTrajectory walks all four lists with the index of the position list, so a shorter one
  // would be read beyond its end.
  if (!(m_wayPos.size() == m_wayVel.size() && m_wayVel.size() == m_wayAcc.size() &&
        m_wayAcc.size() == m_wayTime.size())) {
    return _QZV_ERROR(QZV_FAULT,
                      "position size:{:d}, velocity size:{:d}, acceleration size:{:d}, time stamp size:{:d}, size not "
                      "match",
                      m_wayPos.size(), m_wayVel.size(), m_wayAcc.size(), m_wayTime.size());
  }
  if ((st = readRelativeAndTolLevel()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();  // the job of an earlier run keeps building in its own slot
  // Becomes true again only when a slot has been filled below, so an entry that fails early does
  // not keep the slot of the previous run.
  m_hasSlot = false;
  m_trajStartTime = 0.0;
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr || s->joint_positions.size() != data->dof) return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  const Eigen::Index n = data->dof;
  m_start.time = 0.0;
  m_start.position = s->joint_positions;
  // Measured velocity and acceleration are optional: a vector of another size is replaced by
  // zeros, whereas missing positions are an error above.
  if (s->joint_velocities.size() == n) {
    m_start.velocity = s->joint_velocities;
  } else {
    m_start.velocity.setZero(n);
  }
  if (s->joint_accelerations.size() == n) {
    m_start.acceleration = s->joint_accelerations;
  } else {
    m_start.acceleration.setZero(n);
  }
  if (m_wayPos.empty()) return _QZV_ERROR(QZV_FAULT, "at least provide 2 states to generate a trajectory");
  // Every waypoint the arm is sent to lies within the joint limits (relative ones summed up).
  m_targetPos = m_start.position;
  // Relative waypoints add up: from 10 degrees, offsets of 20 and 30 are checked as 30 and 60.
  // After the loop m_targetPos holds the last waypoint as an absolute position, which
  // checkTermination compares with the arm.
  for (std::size_t i = 0; i < m_wayPos.size(); ++i) {
    if (m_relative) {
      m_targetPos += m_wayPos[i].head(n);
    } else {
      m_targetPos = m_wayPos[i].head(n);
    }
    bool within = true;
    for (Eigen::Index j = 0; within && j < m_lowerLimitDeg.size() && j < n; ++j) {
      const double deg = m_targetPos[j] * k_rad2deg;
      // NaN fails both comparisons and so counts as outside the limits.
      within = deg <= m_upperLimitDeg[j] && deg >= m_lowerLimitDeg[j];
    }
    if (within) continue;
    if (i + 1 == m_wayPos.size()) return _QZV_ERROR_UI(QZV_FAULT, "Goal joint position is not within safety param");
    return _QZV_ERROR_UI(QZV_FAULT, "Waypoint position {} is not within safety param", i);
  }
  if ((st = initPostureTask(m_start)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refJntPos = s->joint_positions;
  m_sample = m_start;
  m_inTolCount = 0;
  // A slot no job holds: an earlier entry's job still queued or running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_jobSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [PrimitiveMoveJointSpacePVAT-buildTrajectory] refused: {} earlier jobs of its "
                      "owner are still queued or running", k_jobSlots);
  }
  PvatSlot& slot = m_pvatSlots[lease.index()];
  // Drops the curve an earlier run left in this slot before the new job is started.
  slot.quintic->invalidate();
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  slot.start.time = m_start.time;
  slot.start.position = m_start.position;
  slot.start.velocity = m_start.velocity;
  slot.start.acceleration = m_start.acceleration;
  slot.pos = m_wayPos;
  slot.vel = m_wayVel;
  slot.acc = m_wayAcc;
  slot.time = m_wayTime;
  slot.relative = m_relative;
  m_slot = lease.index();  // the cycle samples this slot once its job has built it
  m_hasSlot = true;
  // The lease moves into the job's function, which keeps the slot claimed for as long as that
  // function holds it. m_slot had to be read from the lease before this move.
  st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildTrajectory(lease.index()); },
                   "PrimitiveMoveJointSpacePVAT-buildTrajectory", 20);
  if (st != QZV_OK) return _QZV_ERROR(st, "Couldn't add task into TaskPool");
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::buildTrajectory(std::size_t index) {
  PvatSlot& slot = m_pvatSlots[index];
  const Eigen::Index n = slot.start.position.size();
  std::vector<QzvTrajectoryState>& states = slot.trajStates;
  states.clear();
  // The start state comes first, so even a single waypoint gives the curve two states.
  states.push_back(slot.start);
  for (std::size_t i = 0; i < slot.pos.size(); ++i) {
    QzvTrajectoryState w;
    w.time = slot.time[i];
    w.position = slot.pos[i].head(n);
    w.velocity = slot.vel[i].head(n);
    w.acceleration = slot.acc[i].head(n);
    // The previous state is already absolute, so offsets accumulate: from 0.1 rad, offsets of 0.2
    // and 0.3 give 0.3 and 0.6. Times, velocities and accelerations are taken as given.
    if (slot.relative) w.position += states.back().position;
    states.push_back(std::move(w));
  }
  // A cancelled job leaves before the build, and its slot's curve stays invalidated.
  if (m_job.cancelled()) return QZV_OK;
  const QzvSt st = slot.quintic->build(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Sets the goal to the given state, so the posture task holds the measured start until execute has
// a curve to follow. The tolerance grows with the level; the constructor's level of 3 gives three
// times k_jntTolPerLevel.
QzvSt CPrimitiveMoveJointSpacePVAT::initPostureTask(const QzvTrajectoryState& state) {
  m_reached = false;
  m_postureTask = postureTask();
  if (m_postureTask == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  m_postureTask->m_goalJntPos = state.position;
  m_postureTask->m_goalJntVel = state.velocity;
  m_postureTask->m_goalJntAcc = state.acceleration;
  m_postureTask->m_addJntTerms = Eigen::VectorXd::Zero(state.position.size());
  m_postureTask->m_reachTolerance = m_targetPosTolLevel * k_jntTolPerLevel;
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (!trajReady()) {
    // The start time moves along while the job is building, so the build time is not skipped on
    // the curve: if the last waiting cycle is at 0.020 s and the next at 0.021 s, the first sample
    // is taken at 0.001 s.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  const QuinticTrajectoryGenerator& curves = quintic();
  const double T = curves.m_duration;
  // A duration that is too short, or NaN, leaves the goals as they are.
  if (!(T > k_ptDurationEps)) return QZV_OK;
  // Past the end, the time stays at T and the final state remains the goal.
  const double t = std::min(T, m_ptTime - m_trajStartTime);
  const QzvSt st = curves.getState(t, &m_sample);
  if (st != QZV_OK) return _QZV_ERROR(st);
  posture->m_goalJntPos = m_sample.position;
  posture->m_goalJntVel = m_sample.velocity;
  posture->m_goalJntAcc = m_sample.acceleration;
  commandJointState(m_sample.position, m_sample.velocity, m_sample.acceleration);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (trajReady() && m_ptTime - m_trajStartTime >= quintic().m_duration) {
    // A single miss sets the count back to 0, so the hits must be consecutive. Passing near the
    // target before the curve has ended does not count.
    m_inTolCount = posture->reachedJntPos(m_targetPos) ? m_inTolCount + 1 : 0;
  }
  // The tenth hit in a row sets the flag. It then stays set until initPostureTask clears it at the
  // next entry.
  if (m_inTolCount > 9) m_reached = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
