/*
 * Moves the joints from a start through optional via-points to a target. updateInputParams reads
 * and checks the points and limits, enter copies them into a free slot and queues a job, and
 * buildTrajectory generates the motion there and works out how far it must be slowed to respect
 * the TCP speed limits. The slot's generated flag is the handover: the job stores it last, and
 * execute, checkTermination and updateStateParams look at the trajectory only once it is set.
 * execute then steps the trajectory each call and passes the sample to the posture task.
 */
#include "CPrimitiveMoveJ.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace qzv {

CPrimitiveMoveJ::CPrimitiveMoveJ() {
  m_typeName = "MOVEJ";
  // Slot 0 uses m_traj and slot i uses spare i - 1, so no two slots share a generator and a job
  // still building cannot disturb another slot's path.
  m_slots[0].traj = &m_traj;
  for (std::size_t i = 1; i < k_trajSlots; ++i) m_slots[i].traj = &m_spareTrajs[i - 1];
}

// The job's closure holds this and writes into m_slots, so it has to end before the members are
// destroyed.
CPrimitiveMoveJ::~CPrimitiveMoveJ() { m_job.stop(); }

// Withdraws both signs of a usable path, so the cycle does not run or report the previous entry's
// trajectory.
void CPrimitiveMoveJ::resetJointMove() {
  m_trajReady.store(false, std::memory_order_release);
  m_hasSlot = false;  // until this entry's job is queued, nothing is generated for it
}

void CPrimitiveMoveJ::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointMoveBase::reserveEntryStorage(dofs);
  m_viasIn.reserve(m_viaRoom);
  m_maxV.setZero(7);
  m_maxA.setZero(7);
  m_maxJ.setZero(7);
  for (TrajSlot& slot : m_slots) {
    slot.waypoints.reserve(m_viaRoom + 2);
    // Points for the waypoints of up to the via-points there is room for, and as much room
    // again for those an entry drops (the Cartesian moves' jobs make their own paths in the slot).
    slot.parked.reserve(2 * (m_viaRoom + 2));
    slot.waypoints.assign(2, Eigen::VectorXd::Zero(dofs));  // start and target; entries reuse them
    // Fills the spare points up front, so that copyJointPoints can take storage from parked when
    // an entry has more waypoints than the last one.
    refillJointPoints(slot.waypoints, &slot.parked, m_viaRoom + 2, dofs);
    slot.maxV.setZero(dofs);
    slot.maxA.setZero(dofs);
    slot.maxJ.setZero(dofs);
  }
}

// The acquire load pairs with the release store at the end of buildTrajectory: whoever sees true
// also sees the finished trajectory and velScale. m_hasSlot is tested first because m_slot means
// nothing for this entry before a slot is claimed.
bool CPrimitiveMoveJ::trajGenerated() const {
  return m_hasSlot && m_slots[m_slot].generated.load(std::memory_order_acquire);
}

// Caps m_maxV by the limits of the mode, then finds the one factor that brings every joint within
// its reduced speed. With reduced_speed_scale 0.5, a joint limit of 1.0 and m_maxV of 2.0 the
// joint asks for 0.25; the smallest request wins. The capping must come first, as the ratio
// divides by the capped speed.
void CPrimitiveMoveJ::applyModeLimits(bool manual) {
  const QzvRobotData* data = m_controller->getRobotData();
  const Eigen::VectorXd& jntLimit = manual ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
  for (Eigen::Index i = 0; i < m_maxV.size(); ++i) {
    if (i < jntLimit.size()) m_maxV[i] = std::min(m_maxV[i], jntLimit[i]);
  }
  double ratio = 1e300;
  for (Eigen::Index i = 0; i < m_maxV.size() && i < m_dofs; ++i) {
    const double rm = i < data->rm_joint_speed_limits.size() ? data->rm_joint_speed_limits[i] : 0.0;
    const double reduced = data->reduced_speed_scale * rm;
    // A joint with practically no speed of its own must not decide the factor, and dividing by its
    // limit would be meaningless, so it gets a huge value that loses the minimum.
    const double r = m_maxV[i] < 1e-9 ? 1e9 : reduced / m_maxV[i];
    ratio = std::min(ratio, r);
  }
  m_reducedScale = ratio;
}

QzvSt CPrimitiveMoveJ::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterJointMove(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The first waypoint is where the move starts, so the desired sample is a standstill there until
  // the trajectory is stepped.
  m_desPos = m_jntWaypoints.front();
  m_desVel = Eigen::VectorXd::Zero(m_dofs);
  m_desAcc = Eigen::VectorXd::Zero(m_dofs);
  // A slot no job holds: an earlier entry's job still running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_trajSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [CPrimitiveMoveJ-configureTrajGenerator] refused: {} earlier jobs of its owner "
                      "are still queued or running", k_trajSlots);
  }
  TrajSlot& slot = m_slots[lease.index()];
  // Cleared before the slot is refilled, since it may still be marked from an earlier entry and
  // the cycle would take that old path as this one's.
  slot.generated.store(false, std::memory_order_release);
  const bool manual = isManualState(states.m_systemState);
  applyModeLimits(manual);
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  slot.states = states;
  copyJointPoints(m_jntWaypoints, &slot.waypoints, &slot.parked);
  slot.maxV = m_maxV.head(m_dofs);
  slot.maxA = m_maxA.head(m_dofs);
  slot.maxJ = m_maxJ.head(m_dofs);
  slot.manual = manual;
  slot.velScale = 1.0;
  // Must be read here, because the lease is moved into the job a few lines below.
  m_slot = lease.index();  // the cycle reads this slot once its job has built it
  m_hasSlot = true;
  // The job carries the lease with it, so the slot remains taken while the build is running and a
  // later entry has to claim another.
  st = m_job.start(
      [this, lease = std::move(lease)]() -> QzvSt {
        TrajSlot& slot = m_slots[lease.index()];
        // Off the cycle: what the entry dropped freed, what the next may take made.
        refillJointPoints(slot.waypoints, &slot.parked, m_viaRoom + 2, slot.waypoints.front().size());
        return buildTrajectory(slot);
      },
      "CPrimitiveMoveJ-configureTrajGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJ::updateInputParams() {
  const ParamSet& in = m_inputParams;
  std::vector<ParamVector7d>& vias = m_viasIn;
  ParamVector7d target;
  QzvSt st = checkViaCount();  // before the list is copied into the room made for it
  if (st == QZV_OK) st = readInput(in, k_viaInput, &vias);
  if (st == QZV_OK) st = readInput(in, "target", &target);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_target = target;
  // Via-points already there, or parked, keep their storage.
  resizeJointPoints(&m_viaPoints, vias.size(), &m_viaParked);
  for (std::size_t i = 0; i < vias.size(); ++i) m_viaPoints[i] = vias[i];
  ParamVector7d maxVel, maxAcc;
  bool relative = false;
  if ((st = readInput(in, "maxJntVel", &maxVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "maxJntAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "relativeToStart", &relative)) != QZV_OK) return _QZV_ERROR(st);
  m_relative = relative;
  // Absolute targets are checked as read; relative ones once they are summed up on entry.
  if (!m_relative) {
    if (!withinJointLimitsDeg(m_target, m_lowerLimitDeg, m_upperLimitDeg))
      return _QZV_ERROR_UI(QZV_FAULT, "Goal joint position is not within safety param");
    for (std::size_t i = 0; i < m_viaPoints.size(); ++i) {
      if (!withinJointLimitsDeg(m_viaPoints[i], m_lowerLimitDeg, m_upperLimitDeg))
        return _QZV_ERROR_UI(QZV_FAULT, "Waypoint position {} is not within safety param", i);
    }
  }
  // Converts the limits only after the targets passed, so a refused target leaves the earlier
  // joint limits in place.
  setJointLimits(maxVel, maxAcc);
  int level = 0;
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  m_tolLevel = level;
  return QZV_OK;
}

void CPrimitiveMoveJ::setJointLimits(const ParamVector7d& maxVelDeg, const ParamVector7d& maxAccDeg) {
  const QzvRobotData* data = m_controller->getRobotData();
  m_maxV.resize(7);
  m_maxA.resize(7);
  m_maxJ.resize(7);
  for (int i = 0; i < 7; ++i) {
    const std::size_t link = static_cast<std::size_t>(i) + 1;
    const double robotMax = link < data->links.size() ? data->links[link].jointMaxVel : 0.0;
    m_maxV[i] = std::min(maxVelDeg[i] * k_deg2rad, robotMax);
    m_maxA[i] = maxAccDeg[i] * k_deg2rad;
    m_maxJ[i] = m_maxJerk;
  }
}

// Does the work of enter's job in the caller's thread, on the slot already current, and returns
// only when the build has ended. If cancelled, it returns QZV_OK with the slot still not
// generated.
QzvSt CPrimitiveMoveJ::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Called with no job of this move running: the members and the current slot are the caller's.
  TrajSlot& slot = m_slots[m_slot];
  slot.generated.store(false, std::memory_order_release);
  const bool manual = isManualState(states.m_systemState);
  applyModeLimits(manual);
  if (m_job.cancelled()) return QZV_OK;
  slot.states = states;
  copyJointPoints(m_jntWaypoints, &slot.waypoints, &slot.parked);
  slot.maxV = m_maxV.head(m_dofs);
  slot.maxA = m_maxA.head(m_dofs);
  slot.maxJ = m_maxJ.head(m_dofs);
  slot.manual = manual;
  const QzvSt st = buildTrajectory(slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Generates the joint trajectory, then replays it on a private model to find the peak TCP speeds
// and sets velScale from them. Cancellation returns QZV_OK without setting generated, so callers
// must go by the flag and not by the status.
QzvSt CPrimitiveMoveJ::buildTrajectory(TrajSlot& slot) {
  slot.velScale = 1.0;
  const QzvRobotData* data = m_controller->getRobotData();
  const bool manual = slot.manual;
  const double vMax = manual ? data->manual_tcp_speed_limit : data->auto_tcp_speed_limit;
  const double wMax = manual ? data->manual_tcp_angular_speed_limit : data->auto_tcp_angular_speed_limit;
  LSPBTrajectoryGenerator& traj = *slot.traj;
  QzvSt st = traj.initialize(slot.waypoints, slot.maxV, slot.maxA, slot.maxJ, 5.0);
  if (st != QZV_OK) {
    return _QZV_ERROR_UI(st, "cannot generate feasible trajectory. Please revise the trajectory settings.");
  }
  // Waits for the generator in steps of a millisecond, leaving on failure or cancellation so that
  // the job cannot hang here.
  while (!traj.isTrajReady()) {
    if (traj.creationFailed())
      return _QZV_ERROR_UI(QZV_FAULT, "cannot generate feasible trajectory. Please revise the trajectory settings.");
    if (m_job.cancelled()) return QZV_OK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A limit of zero would stop the arm for good: refuse it instead of never moving.
  if (!(vMax > 0.0) || !(wMax > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "TCP speed limits of the {:s} mode are not positive ({}, {})",
                         manual ? "manual" : "automatic", vMax, wMax);
  const double T = traj.totalDuration();
  // An empty or practically zero-length path has no speed to measure, so velScale stays 1.0 and
  // the slot is still marked generated.
  if (!traj.path().m_timeStamps.empty() && T > k_ptDurationEps) {
    std::unique_ptr<QzvDynamicsBase> model;
    if ((st = makeDynamicsModel(*data, &model)) != QZV_OK) return _QZV_ERROR(st);
    const Eigen::Index n = slot.maxV.size();
    // The peaks start at a tiny positive value, so a path that does not translate or does not
    // rotate gives a huge quotient below instead of a division by zero.
    double peakLin = 2.2250738585072014e-308, peakAng = 2.2250738585072014e-308;
    Eigen::VectorXd p(n), v(n), a(n);
    Eigen::Matrix<double, 6, 1> twist;
    // The small addend keeps a whole number of cycles whole: a quotient that comes out as
    // 2.9999999999 still gives 3 steps, hence samples 0 to 3.
    const auto steps = static_cast<long>(std::floor(T / k_ptCycleTime + 1e-9));
    for (long k = 0; k <= steps; ++k) {
      if ((k & 255) == 0 && m_job.cancelled()) return QZV_OK;
      const double t = static_cast<double>(k) * k_ptCycleTime;
      if ((st = traj.evaluate(t, &p, &v, &a)) != QZV_OK) return _QZV_ERROR(st);
      if ((st = model->updateKinematicsOnly(p)) != QZV_OK) return _QZV_ERROR(st);
      twist.noalias() = model->m_tcpJacobian * v;
      peakLin = std::max(peakLin, twist.head<3>().norm());
      peakAng = std::max(peakAng, twist.tail<3>().norm());
    }
    const double s = data->manual_speed_scale;
    // One factor covers both limits: an allowed linear speed of 0.25 against a peak of 0.5 gives
    // 0.5, unless rotation needs less. The 1.0 in the list means that the path is never sped up.
    slot.velScale = std::min({1.0, s * vMax / peakLin, s * wMax / peakAng});
  }
  if (m_job.cancelled()) return QZV_OK;
  // Has to be the last write to the slot, since readers may use all of it as soon as they see
  // true.
  slot.generated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJ::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  // While the job is still building, the cycle succeeds without sending a new sample to the
  // posture task.
  if (!trajGenerated()) return QZV_OK;
  TrajSlot& slot = m_slots[m_slot];
  LSPBTrajectoryGenerator& traj = *slot.traj;
  const bool ready = traj.isTrajReady();
  m_trajReady.store(ready, std::memory_order_release);
  if (!ready) return QZV_OK;
  if (traj.path().m_timeStamps.empty()) {
    m_trajEndTime = 0.0;
    return QZV_OK;
  }
  m_trajEndTime = traj.path().m_timeStamps.back();
  if (!(m_trajEndTime > k_ptDurationEps)) return QZV_OK;
  double scale = slot.velScale;
  // In a reduced safety state the stricter factor applies, and the user's scale then multiplies
  // it: velScale 0.8, m_reducedScale 0.5 and velocityScale() 0.5 give 0.25. The clamp keeps the
  // path from running backwards or faster than generated.
  if (states.m_sensorData != nullptr && isReducedSafetyState(states.m_sensorData->safety_state))
    scale = std::min(slot.velScale, m_reducedScale);
  scale = std::clamp(scale * velocityScale(), 0.0, 1.0);
  QzvSt st = traj.step(&m_desPos, &m_desVel, &m_desAcc, scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = followJointSample(*posture)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJ::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  // At tolerance level 0 the end of the path is enough to count as reached; at other levels
  // countSettledCycles judges the measured state against the target.
  if (trajGenerated() && m_trajReady.load(std::memory_order_acquire) && traj().pathFinished()) {
    if (m_tolLevel == 0) {
      m_reached = true;
    } else {
      countSettledCycles(*posture, states);
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJ::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setStateData("reachedTarget", &m_reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  int index = 0;
  if (trajGenerated() && m_trajReady.load(std::memory_order_acquire) && !traj().m_trajPos.empty()) {
    const auto& pieces = traj().m_trajPos;
    // Starts from the last piece, which holds if no piece begins later than the path's clock. With
    // pieces starting at 0, 1, 2 and 3 and the clock at 2.5, the search stops at k = 3, so c is 2
    // and the reported index is 1.
    std::size_t c = pieces.size() - 1;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (pieces[k]->startTime() > traj().m_curTime) {
        // k is unsigned, so k - 1 at the first piece would wrap to a huge index.
        c = k == 0 ? 0 : k - 1;
        break;
      }
    }
    index = static_cast<int>(c / 2);
  }
  if ((st = setStateData("waypointIndex", &index)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
