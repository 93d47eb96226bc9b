/*
 * Moves the arm through joint waypoints along a timed trajectory that a background job computes
 * while the control cycle goes on. Entry copies the inputs into a leased slot and queues the job,
 * which sums up relative waypoints, checks limits, builds the trajectory and sets the slot's flag
 * last. execute holds until that flag is set, swaps the result into the members once and then
 * samples it by time. Primitives that do not use slots have configureTrajectoryGeneration, which
 * does the same work on the members and signals through m_trajGenerated.
 */
#include "CPrimitiveJointSpaceMoveBase.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {

/// A generator along `list` at speeds `v` and accelerations `a`.
QzvSt makeGenerator(const std::vector<Eigen::VectorXd>& list, const Eigen::VectorXd& v, const Eigen::VectorXd& a,
                    std::unique_ptr<SimpleTrajectoryGenerator>* out) {
  // A zero limit would leave the timing dividing by zero: refuse it.
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    // The negated comparisons also refuse NaN, which a plain test for <= 0 would let through. The
    // vector a must be at least as long as v.
    if (!(v[i] > 0.0) || !(a[i] > 0.0))
      return _QZV_ERROR_UI(QZV_FAULT, "joint {:d} has no positive speed and acceleration limit ({}, {})", i + 1,
                           v[i], a[i]);
  }
  const DifferentiablePath path(list, 100000.0L);
  // Built in a local first, so *out keeps its previous content if the profile turns out invalid.
  auto gen = std::make_unique<SimpleTrajectoryGenerator>(path, v, a, 0.001L, false);
  // A profile the generator could not build is a failure, not a motion to follow.
  if (!gen->isValid()) return _QZV_ERROR_UI(QZV_FAULT, "cannot generate feasible trajectory. Please revise the trajectory settings.");
  *out = std::move(gen);
  return QZV_OK;
}

/// The joint speeds `maxV` rescaled so that the TCP along `initial` keeps to
/// `scale` x `vLimit`, never above the manual joint limits nor the joints' own maxima.
QzvSt capFromCart(const QzvDynamicsBase& like, const QzvRobotData& data, const SimpleTrajectoryGenerator& initial,
                  double scale, double vLimit, const PtBackgroundJob& job, Eigen::VectorXd& maxV) {
  // This call owns its model: stepping it through the whole trajectory must not disturb the one
  // the control cycle reads.
  std::unique_ptr<QzvDynamicsBase> model;
  QzvSt st = makeJobModel(like, data, &model);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double T = initial.getDuration();
  // With practically no duration there is no speed to measure, and maxV stays as it was.
  if (!(T > k_ptDurationEps)) return QZV_OK;
  // The smallest normal positive double instead of zero keeps the division below defined when the
  // TCP does not move. The factor is then huge, and the joint limits in the loop bring the speeds
  // back down.
  double peak = 2.2250738585072014e-308;
  const Eigen::Index n = maxV.size();
  Eigen::VectorXd q(n), qd(n);
  Eigen::Matrix<double, 6, 1> twist;
  // The small addend absorbs rounding: a quotient of 2.9999999999 that stands for 3 still gives
  // step 3, so the end of the trajectory is not missed.
  const auto steps = static_cast<long>(std::floor(T / k_ptCycleTime + 1e-9));
  for (long k = 0; k <= steps; ++k) {
    // Tested at every 256th step to keep it cheap. Cancelling returns QZV_OK with maxV not yet
    // rescaled, so the caller must ask for cancellation itself before using the speeds.
    if ((k & 255) == 0 && job.cancelled()) return QZV_OK;
    const double t = static_cast<double>(k) * k_ptCycleTime;
    initial.getPosition(t, q);
    initial.getVelocity(t, qd);
    if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
    twist.noalias() = model->m_tcpJacobian * qd;
    // The norm covers all six twist components, so a turning TCP raises the peak as well.
    peak = std::max(peak, twist.norm());
  }
  // With scale 1, a limit of 0.25 and a peak of 0.5, the factor is 0.5 and a joint speed of 2.0
  // drops to 1.0. A peak of 0.125 gives a factor of 2 and raises it to 4.0, which is why the
  // limits below are applied after scaling.
  const double factor = scale * vLimit / peak;
  const Eigen::VectorXd& manual = data.manual_joint_speed_limits;
  for (Eigen::Index i = 0; i < n; ++i) {
    double v = maxV[i] * factor;
    if (i < manual.size()) v = std::min(v, manual[i]);
    // The limit of joint i is stored in links[i + 1].
    const std::size_t link = static_cast<std::size_t>(i) + 1;
    if (link < data.links.size()) v = std::min(v, data.links[link].jointMaxVel);
    maxV[i] = v;
  }
  return QZV_OK;
}

}  // namespace

CPrimitiveJointSpaceMoveBase::CPrimitiveJointSpaceMoveBase() = default;

// The queued callable holds this and writes into m_slots, so the job has to be ended before the
// members are destroyed.
CPrimitiveJointSpaceMoveBase::~CPrimitiveJointSpaceMoveBase() { m_job.stop(); }

// Gives the vectors their final size before any entry, so later copies of the same size need no
// allocation. Each slot has its own set, because a job may still read one while the next entry
// fills another.
void CPrimitiveJointSpaceMoveBase::reserveEntryStorage(Eigen::Index dofs) {
  m_maxJntVelIn.reserve(k_maxJointListLength);
  m_maxJntAccIn.reserve(k_maxJointListLength);
  m_maxJntVel.setZero(dofs);
  m_maxJntAcc.setZero(dofs);
  m_startPos.setZero(dofs);
  m_desPos.setZero(dofs);
  m_desVel.setZero(dofs);
  m_desAcc.setZero(dofs);
  m_lowerLimitDeg.setZero(dofs);
  m_upperLimitDeg.setZero(dofs);
  for (JobSlot& slot : m_slots) {
    slot.startPos.setZero(dofs);
    slot.maxJntVel.setZero(dofs);
    slot.maxJntAcc.setZero(dofs);
    slot.lowerDeg.setZero(dofs);
    slot.upperDeg.setZero(dofs);
  }
}

// Gives null if the task is missing or has another type; callers have to test it.
CTaskPosture* CPrimitiveJointSpaceMoveBase::postureTask() const {
  return dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
}

QzvSt CPrimitiveJointSpaceMoveBase::updateInputParams() {
  std::vector<double>& vel = m_maxJntVelIn;
  std::vector<double>& acc = m_maxJntAccIn;
  QzvSt st = readBoundedInput("maxJntVel", k_maxJointListLength, &vel);
  if (st == QZV_OK) st = readBoundedInput("maxJntAcc", k_maxJointListLength, &acc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  const auto n = static_cast<std::size_t>(data->dof);
  // The loop below indexes both lists up to the arm's joint count, so a shorter list must not get
  // past this point.
  if (!(vel.size() == acc.size() && vel.size() == n)) {
    return _QZV_ERROR(QZV_FAULT,
                      "(maxJntVel.size() == maxJntAcc.size()) && (maxJntVel.size() == "
                      "m_controller->getRobotData()->m_dofs)");
  }
  m_maxJntVel.resize(static_cast<Eigen::Index>(n));
  m_maxJntAcc.resize(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) {
    // A joint without a link entry gets 0, which makeGenerator refuses later, so it cannot run
    // unlimited.
    const double robotMax = i + 1 < data->links.size() ? data->links[i + 1].jointMaxVel : 0.0;
    // Inputs are in degrees, the members in radians. An input of 120 deg/s becomes 2.094 rad/s,
    // and with a robot maximum of 2.0 it is held at 2.0. The acceleration is converted without
    // such a cap.
    m_maxJntVel[static_cast<Eigen::Index>(i)] = std::min(vel[i] * k_deg2rad, robotMax);
    m_maxJntAcc[static_cast<Eigen::Index>(i)] = acc[i] * k_deg2rad;
  }
  if ((st = readRelativeAndTolLevel()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::readRelativeAndTolLevel() {
  const ParamSet& in = m_inputParams;
  bool relative = false;
  int level = 0;
  QzvSt st = readInput(in, "relativeToStart", &relative);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  m_relative = relative;
  // Both bounds are themselves valid levels.
  if (level < k_targetPosTolLevelLowerBound || level > k_targetPosTolLevelUpperBound) {
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", level,
                      k_targetPosTolLevelLowerBound, k_targetPosTolLevelUpperBound);
  }
  m_targetPosTolLevel = level;
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The job of an earlier run is only cancelled: it builds in a slot of its own,
  // which this entry does not touch, and nothing here waits for it.
  m_job.cancel();
  // With no slot marked as its own, checkTrajectoryGenerated gives false, so the cycle cannot pick
  // up the result of an earlier entry if this one fails halfway.
  m_hasSlot = false;
  m_taken = false;
  m_trajStartTime = 0.0;
  m_waypointIndex = 0;
  if (!buildsInSlots())
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] does not build in the joint-space move's job slots: it has an "
                      "entry of its own", m_ptName);
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != data->dof)
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  // The limits and the start position must be in the members before queueSlotJob, which copies
  // them for the job.
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  m_startPos = states.m_sensorData->joint_positions;
  // The largest double makes the first distance measured in updateStateParams count as an
  // approach.
  m_closestDistance = std::numeric_limits<double>::max();
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = resetTrajectoryGenerator()) != QZV_OK) return _QZV_ERROR(st);
  m_desPos = m_startPos;
  m_desVel = Eigen::VectorXd::Zero(m_startPos.size());
  m_desAcc = Eigen::VectorXd::Zero(m_startPos.size());
  if ((st = queueSlotJob(states)) != QZV_OK) return _QZV_ERROR(st, "Couldn't add task into TaskPool");
  // Holds the arm at its start position while the job is still working.
  if ((st = initPostureTask(m_startPos)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refJntPos = m_startPos;
  m_inTolCount = 0;
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::queueSlotJob(const QzvStateSet& states) {
  // A slot no job holds: an earlier entry's job still queued or running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_jobSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [PrimitiveMoveJointSpace-ConfigureTrajectryGenerator] refused: {} earlier jobs "
                      "of its owner are still queued or running", k_jobSlots);
  }
  const std::size_t index = lease.index();
  JobSlot& slot = m_slots[index];
  // The slot may carry a finished result from an earlier use; the flag is cleared before the slot
  // becomes the one the cycle reads.
  slot.generated.store(false, std::memory_order_release);
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  QzvSt st = fillSlotInputs(slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.startPos = m_startPos;
  slot.maxJntVel = m_maxJntVel;
  slot.maxJntAcc = m_maxJntAcc;
  slot.lowerDeg = m_lowerLimitDeg;
  slot.upperDeg = m_upperLimitDeg;
  slot.states = states;
  // Speed scale and manual mode are fixed here for the whole build; a change during the motion
  // does not alter the trajectory.
  slot.speedScale = velocityScale();
  slot.relative = m_relative;
  slot.manual = isManualState(states.m_systemState);
  m_slot = index;  // the cycle reads this slot once its job has built it
  m_hasSlot = true;
  // The lease travels inside the callable, so the slot stays claimed as long as the job exists,
  // even after a newer entry. The index was taken before the move, since lease must not be used
  // after it.
  st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildSlot(lease.index()); },
                   "PrimitiveMoveJointSpace-ConfigureTrajectryGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs in the background job. Any error or cancellation returns before the flag is set, so the
// cycle never samples a half-built slot and goes on holding.
QzvSt CPrimitiveJointSpaceMoveBase::buildSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  std::vector<Eigen::VectorXd>& list = slot.waypoints;
  list.assign(1, slot.startPos);
  for (std::size_t i = 0; i < slot.inputCount; ++i) {
    const Eigen::VectorXd& w = slot.inputs[i];
    if (w.size() != slot.startPos.size())
      return _QZV_ERROR(QZV_FAULT, "joint waypoint {:d} has {:d} values", i + 1, w.size());
    // Relative waypoints add up on the one before, not on the start: from 0.1 the inputs 0.2 and
    // 0.3 give 0.1, 0.3, 0.6. Absolute ones are taken as they are.
    list.push_back(slot.relative ? Eigen::VectorXd(w + list.back()) : w);
  }
  // Where the arm is sent lies within the joint limits, relative waypoints summed up first.
  QzvSt st = checkJointWaypoints(list, slot.lowerDeg, slot.upperDeg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.initialTraj.reset();
  slot.finalTraj.reset();
  slot.noMotion = true;
  for (const Eigen::VectorXd& w : list) {
    // Each waypoint is compared with the start, so a path that leaves and comes back still counts
    // as motion.
    if ((w - list.front()).cwiseAbs().maxCoeff() > 1e-12) slot.noMotion = false;
  }
  if (slot.noMotion || list.size() < 2) {
    slot.noMotion = true;
    // No motion is a finished result too. Without the flag execute would keep waiting for a
    // trajectory that is not going to be built.
    slot.generated.store(true, std::memory_order_release);
    return QZV_OK;
  }
  const double s = slot.speedScale;
  // Manual mode takes two passes. A preliminary trajectory within the manual joint limits shows
  // how fast the TCP would go, the joint speeds are rescaled from that, and the final trajectory
  // is built with them.
  if (slot.manual) {
    const QzvRobotData* data = m_controller->getRobotData();
    const Eigen::VectorXd& lim = data->manual_joint_speed_limits;
    for (Eigen::Index i = 0; i < slot.maxJntVel.size() && i < lim.size(); ++i)
      slot.maxJntVel[i] = std::min(slot.maxJntVel[i], lim[i]);
    if ((st = makeGenerator(list, s * slot.maxJntVel, s * slot.maxJntAcc, &slot.initialTraj)) != QZV_OK)
      return _QZV_ERROR(st);
    if ((st = capFromCart(*m_controller->getDynamics(), *data, *slot.initialTraj, data->manual_speed_scale,
                          data->manual_tcp_speed_limit, m_job, slot.maxJntVel)) != QZV_OK)
      return _QZV_ERROR(st);
  }
  // A cancelled capFromCart returns QZV_OK without having rescaled the speeds, so stopping here
  // keeps an uncapped manual trajectory from being built.
  if (m_job.cancelled()) return QZV_OK;
  if ((st = makeGenerator(list, s * slot.maxJntVel, s * slot.maxJntAcc, &slot.finalTraj)) != QZV_OK)
    return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  // Must be the last write. The release pairs with the acquire in checkTrajectoryGenerated, so a
  // cycle that sees true also sees the finished waypoints and trajectories.
  slot.generated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::buildSlotGenerator(const JobSlot& slot, const std::vector<Eigen::VectorXd>& list,
                                                       std::unique_ptr<SimpleTrajectoryGenerator>* out) const {
  // The scale captured at entry applies to speed and acceleration alike: 0.5 halves both.
  const double s = slot.speedScale;
  const QzvSt st = makeGenerator(list, s * slot.maxJntVel, s * slot.maxJntAcc, out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Takes over the job's result once per entry. Swapping avoids copying in the control cycle and
// leaves the old trajectories in the slot, where the next build there frees them. m_taken prevents
// a second swap, which would bring the old ones back.
void CPrimitiveJointSpaceMoveBase::takeBuiltSlot() {
  if (!buildsInSlots() || m_taken || !checkTrajectoryGenerated()) return;
  JobSlot& slot = m_slots[m_slot];
  m_waypoints.swap(slot.waypoints);
  m_initialTraj.swap(slot.initialTraj);
  m_finalTraj.swap(slot.finalTraj);
  m_noMotion = slot.noMotion;
  m_taken = true;
}

QzvSt CPrimitiveJointSpaceMoveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Only asks the job to stop; the cycle does not wait for it here.
  m_job.cancel();
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::resetTrajectoryGenerator() {
  // Concerns the member flag alone; a slot's flag is cleared when the slot is filled.
  m_trajGenerated.store(false, std::memory_order_release);
  return QZV_OK;
}

bool CPrimitiveJointSpaceMoveBase::checkTrajectoryGenerated() const {
  // m_hasSlot is tested first, because m_slot may still name the slot of an earlier entry.
  if (buildsInSlots()) return m_hasSlot && m_slots[m_slot].generated.load(std::memory_order_acquire);
  return m_trajGenerated.load(std::memory_order_acquire);
}

double CPrimitiveJointSpaceMoveBase::trajDuration() const {
  const SimpleTrajectoryGenerator* traj = finalTraj();
  // No motion and no trajectory both give 0, so execute has nothing to sample and the arrival test
  // need not wait.
  if (noMotion() || traj == nullptr) return 0.0;
  return traj->getDuration();
}

QzvSt CPrimitiveJointSpaceMoveBase::initPostureTask(const Eigen::VectorXd& q0) {
  m_reached = false;
  // The pointer is kept for setControlParams and getControlParams, which fail until this lookup
  // has succeeded.
  m_postureTask = postureTask();
  if (m_postureTask == nullptr)
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  holdPostureAt(*m_postureTask, q0, m_targetPosTolLevel);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::setControlParams(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv,
                                                     const Eigen::VectorXd& ki) {
  if (m_postureTask == nullptr) return _QZV_ERROR(QZV_FAULT, "posture task of [{:s}] not looked up yet", m_ptName);
  const QzvSt st = m_postureTask->setTaskParamsPID(kp, kv, ki);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::getControlParams(Eigen::VectorXd& kp, Eigen::VectorXd& kv,
                                                     Eigen::VectorXd& ki) const {
  if (m_postureTask == nullptr) return _QZV_ERROR(QZV_FAULT, "posture task of [{:s}] not looked up yet", m_ptName);
  const QzvSt st = m_postureTask->getTaskParamsPID(kp, kv, ki);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::loadWaypoints(const QzvStateSet& states, std::vector<Eigen::VectorXd>& list) {
  // The start is where the arm was at entry, taken by the cycle: the job never reads
  // the sensor record, which the cycle overwrites meanwhile.
  (void)states;
  if (m_startPos.size() == 0) return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  // Puts the start in front of the raw inputs, and the absolute list replaces them at the end. The
  // inputs must be loaded afresh before another call, or the start would be inserted twice and
  // relative steps summed again.
  m_waypoints.insert(m_waypoints.begin(), m_startPos);
  list.clear();
  for (std::size_t i = 0; i < m_waypoints.size(); ++i) {
    if (m_waypoints[i].size() != m_waypoints.front().size())
      return _QZV_ERROR(QZV_FAULT, "joint waypoint {:d} has {:d} values", i, m_waypoints[i].size());
    list.push_back(m_relative && i > 0 ? Eigen::VectorXd(m_waypoints[i] + list.back()) : m_waypoints[i]);
  }
  m_waypoints = list;
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::buildGenerator(const std::vector<Eigen::VectorXd>& list,
                                                   std::unique_ptr<SimpleTrajectoryGenerator>* out) const {
  // Uses the members, unlike buildSlotGenerator, so the limits must have their final values before
  // the call.
  const double s = m_jobSpeedScale;
  const QzvSt st = makeGenerator(list, s * m_maxJntVel, s * m_maxJntAcc, out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::generateInitialTrajectory(const std::vector<Eigen::VectorXd>& list) {
  const QzvSt st = buildGenerator(list, &m_initialTraj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::generateTrajectory(const std::vector<Eigen::VectorXd>& list) {
  const QzvSt st = buildGenerator(list, &m_finalTraj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Lowers m_maxJntVel in place and so has to run before the preliminary trajectory is built. Joints
// beyond the end of the limit list keep their speed.
QzvSt CPrimitiveJointSpaceMoveBase::manualModeSetup(const QzvStateSet&) {
  const Eigen::VectorXd& lim = m_controller->getRobotData()->manual_joint_speed_limits;
  for (Eigen::Index i = 0; i < m_maxJntVel.size() && i < lim.size(); ++i)
    m_maxJntVel[i] = std::min(m_maxJntVel[i], lim[i]);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::capJointVelocityFromCartConstraints(const QzvStateSet&, double scale,
                                                                       double vLimit) {
  // The TCP speed is measured along the preliminary trajectory, so generateInitialTrajectory has
  // to come first. The result goes into m_maxJntVel, which generateTrajectory then reads.
  if (!m_initialTraj) return _QZV_ERROR(QZV_FAULT, "no preliminary trajectory");
  const QzvSt st = capFromCart(*m_controller->getDynamics(), *m_controller->getRobotData(), *m_initialTraj, scale,
                               vLimit, m_job, m_maxJntVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  std::vector<Eigen::VectorXd> list;
  QzvSt st = loadWaypoints(states, list);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Where the arm is sent lies within the joint limits, relative waypoints summed up first.
  if ((st = checkJointWaypoints(list, m_lowerLimitDeg, m_upperLimitDeg)) != QZV_OK) return _QZV_ERROR(st);
  m_initialTraj.reset();
  m_finalTraj.reset();
  m_noMotion = true;
  for (const Eigen::VectorXd& w : list) {
    if ((w - list.front()).cwiseAbs().maxCoeff() > 1e-12) m_noMotion = false;
  }
  if (m_noMotion || list.size() < 2) {
    // A list with fewer than two points is also treated as no motion.
    m_noMotion = true;
    m_trajGenerated.store(true, std::memory_order_release);
    return QZV_OK;
  }
  if (isManualState(states.m_systemState)) {
    const QzvRobotData* data = m_controller->getRobotData();
    if ((st = manualModeSetup(states)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = generateInitialTrajectory(list)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = capJointVelocityFromCartConstraints(states, data->manual_speed_scale, data->manual_tcp_speed_limit)) !=
        QZV_OK)
      return _QZV_ERROR(st);
  }
  // Reached with speeds that may not be rescaled if the job was cancelled during the cap, hence
  // the test before the final build.
  if (m_job.cancelled()) return QZV_OK;
  if ((st = generateTrajectory(list)) != QZV_OK) return _QZV_ERROR(st);
  // Published only after the trajectory is complete, for the same acquire load as the slot's flag.
  m_trajGenerated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Comes first, so a result finished since the last cycle is used in this one.
  takeBuiltSlot();
  if (!checkTrajectoryGenerated()) {
    if (states.m_sensorData != nullptr) m_controller->m_refJntPos = states.m_sensorData->joint_positions;
    m_controller->m_refJntVel.setZero();
    // Moves along with each waiting cycle, so time spent building is not skipped in the motion. If
    // the last waiting cycle was at 0.119 s and the next is at 0.120 s, sampling begins at 0.001
    // s.
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  const double T = trajDuration();
  // Also guards the dereference below: finalTraj may be null when there is no motion. The posture
  // goal set at entry then stays in force.
  if (!(T > k_ptDurationEps)) return QZV_OK;
  // Capped at the duration, so after the end the final sample is commanded again and again.
  const double t = std::min(m_ptTime - m_trajStartTime, T);
  const SimpleTrajectoryGenerator& traj = *finalTraj();
  traj.getPosition(t, m_desPos);
  traj.getVelocity(t, m_desVel);
  traj.getAcceleration(t, m_desAcc);
  // The posture task and the controller's references get the same sample, which keeps them
  // consistent.
  posture->m_goalJntPos = m_desPos;
  posture->m_goalJntVel = m_desVel;
  commandJointState(m_desPos, m_desVel, m_desAcc);
  return QZV_OK;
}

void CPrimitiveJointSpaceMoveBase::commandJointState(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel,
                                                     const Eigen::VectorXd& acc) {
  // The desired TCP pose is the model's present one; the motion itself is prescribed in joint
  // space.
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  m_controller->m_refJntPos = pos;
  m_controller->m_refJntVel = vel;
  m_controller->m_refJntAcc = acc;
}

QzvSt CPrimitiveJointSpaceMoveBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (checkTrajectoryGenerated()) {
    CTaskPosture* posture = postureTask();
    if (posture == nullptr)
      return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
    const std::vector<Eigen::VectorXd>& list = waypoints();
    if (!(trajDuration() > m_ptTime) && !list.empty()) {
      if (posture->reachedJntPos(list.back())) {
        ++m_inTolCount;
      } else {
        // A single check outside the tolerance starts the count again, so passing through the
        // target does not count as arrival.
        m_inTolCount = 0;
      }
      const Eigen::VectorXd& v = m_controller->m_sensorData.joint_velocities;
      // Needs ten checks in a row within tolerance and a low measured joint speed. Once set,
      // m_reached stays true until the next initPostureTask.
      if (m_inTolCount > 9 && v.norm() < k_settledJntVelNorm) m_reached = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::vector<Eigen::VectorXd>& list = waypoints();
  // The list includes the start, so three entries mean at least two waypoints to tell apart. With
  // a single target the index stays 0.
  if (checkTrajectoryGenerated() && list.size() >= 3) {
    const int last = static_cast<int>(list.size()) - 1;
    // The waypoint being approached, capped at the last one so the index cannot run past the list.
    const int h = std::min(m_waypointIndex + 1, last);
    const Eigen::VectorXd& ref = m_controller->m_refJntPos;
    const double d = ref.size() == list[static_cast<std::size_t>(h)].size()
                         ? (list[static_cast<std::size_t>(h)] - ref).norm()
                         : std::numeric_limits<double>::max();
    // The distance from the reference to the next waypoint shrinks until it is passed, so the
    // first increase marks the passage. For 0.30, 0.10, 0.02, 0.05 the index advances at 0.05, and
    // the stored distance is reset so the following waypoint starts afresh.
    if (d > m_closestDistance) {
      m_waypointIndex = h;
      m_closestDistance = std::numeric_limits<double>::max();
    } else {
      m_closestDistance = d;
    }
  } else {
    m_waypointIndex = 0;
  }
  QzvSt st = setStateData("reachedTarget", &m_reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = setStateData("waypointIndex", &m_waypointIndex)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
