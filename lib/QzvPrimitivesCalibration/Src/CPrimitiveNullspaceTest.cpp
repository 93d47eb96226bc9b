/*
 * Moves one joint to a goal angle along a timed trajectory, while the pose task holds the tool or,
 * with freeTcp, follows it. enter fills a slot and starts a background job that times the
 * trajectory; execute waits for it and then sets the posture goals in each cycle, and
 * checkTermination updates m_reachedTarget. A lease keeps a slot from being reused while a job
 * holds it, and timedEntry tells which entry its timing belongs to. reserveEntryStorage has to
 * build the generators for the arm's joint count before an entry can use them.
 */
#include "CPrimitiveNullspaceTest.h"

#include <cmath>
#include <vector>

#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "DifferentiablePath.h"

namespace qzv {

CPrimitiveNullspaceTest::CPrimitiveNullspaceTest() { m_typeName = "NULLSPACE_TEST"; }

void CPrimitiveNullspaceTest::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_goalPos, &m_goalVel, &m_goalAcc, &m_trajPos, &m_trajVel, &m_trajAcc}) {
    v->setZero(dofs);
  }
  // The generators the entries' jobs time anew (here on a short path of the arm's
  // dimension); a job of an earlier load that still times one ends first.
  m_job.stop();
  m_hasSlot = false;
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(dofs);
  const DifferentiablePath path(std::vector<Eigen::VectorXd>{zero, Eigen::VectorXd::Constant(dofs, 0.01)}, 1e5L);
  for (TrajectorySlot& slot : m_slots) {
    slot.traj = std::make_unique<SimpleTrajectoryGenerator>(path, Eigen::VectorXd::Ones(dofs),
                                                            Eigen::VectorXd::Ones(dofs), 0.001L);
    // The short path just serves to build the generator; invalidating it keeps that timing from
    // being taken for a real motion.
    slot.traj->invalidate();
    slot.timedEntry.store(0, std::memory_order_relaxed);
  }
}

// Times a straight joint-space path on which just one joint changes. goal is an absolute angle in
// radians, not an offset, and the same velocity and acceleration limits are given to all axes.
QzvSt CPrimitiveNullspaceTest::timeTrajectory(SimpleTrajectoryGenerator& traj, const JointStart& start,
                                              std::int32_t joint, double goal, double vel, double acc) {
  const Eigen::VectorXd q = start;
  Eigen::VectorXd target = q;
  target[joint] = goal;
  const DifferentiablePath path(std::vector<Eigen::VectorXd>{q, target}, 1e5L);
  const QzvSt st = traj.retime(path, Eigen::VectorXd::Constant(q.size(), vel), Eigen::VectorXd::Constant(q.size(), acc));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveNullspaceTest::timeSlot(std::uint64_t entry, TrajectorySlot& slot) {
  if (m_job.cancelled()) return QZV_OK;  // a later entry queued its own
  // A profile that cannot be made is reported by the cycle (the generator is then not valid).
  (void)timeTrajectory(*slot.traj, slot.start, slot.joint, slot.goal, slot.vel, slot.acc);
  // Stored after the job's last write to the generator. The acquire load in trajectoryReady pairs
  // with it, so the cycle sees the complete timing.
  slot.timedEntry.store(entry, std::memory_order_release);
  return QZV_OK;
}

bool CPrimitiveNullspaceTest::trajectoryReady() const {
  if (!m_hasSlot) return false;
  const TrajectorySlot& slot = m_slots[m_slot];
  // The entry number is compared first: until it matches, the job may still be writing to the
  // generator, and isGenerated is then not called.
  return slot.timedEntry.load(std::memory_order_acquire) == m_entry && slot.traj->isGenerated();
}

QzvSt CPrimitiveNullspaceTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  int idx = 0;
  double v = 0.0;
  if ((st = in.getData("nullJntIdx", &idx)) != QZV_OK) return _QZV_ERROR(st);
  // Used as an index from 0. Its range is not checked here, as the joint count is known in enter,
  // which replaces an index out of range by -1.
  m_nullJntIdx = idx;
  if ((st = in.getData("nullJntGoalPos", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_goalAngle = v * k_deg2rad;
  if ((st = in.getData("nullJntMaxVel", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxVel = v * k_deg2rad;
  if ((st = in.getData("nullJntMaxAcc", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxAcc = v * k_deg2rad;
  if ((st = in.getData("freeTcp", &m_freeTcp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = in.getData("maxForceNormXY", &v)) != QZV_OK) return _QZV_ERROR(st);
  // The thresholds are set at 90 % of the given limits, so an input of 50 already trips above 45.
  // The other three below work alike.
  m_maxForceXY = 0.9 * v;
  if ((st = in.getData("maxForceNormZ", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxForceZ = 0.9 * v;
  if ((st = in.getData("maxMomentNormXY", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxMomentXY = 0.9 * v;
  if ((st = in.getData("maxMomentNormZ", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxMomentZ = 0.9 * v;
  return QZV_OK;
}

QzvSt CPrimitiveNullspaceTest::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveNullspaceTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (model == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no robot model or sensor data");
  m_entryTcp = model->m_tcpPose;
  m_controller->m_desiredTcpPose = m_entryTcp;
  // The pose task is given flange poses, so the tool offset is taken off the TCP pose by
  // multiplying with its inverse on the right.
  m_flangeGoalFrame = m_entryTcp * model->m_tcpInFlange.inverse();
  auto* pose = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (pose == nullptr) return _QZV_ERROR(QZV_FAULT);
  pose->setGoalPose(m_flangeGoalFrame);
  m_reachedTarget = false;
  m_terminated = false;
  // A job of an earlier entry no longer counts (its timing is not this entry's).
  ++m_entry;
  m_hasSlot = false;
  const Eigen::VectorXd& q = states.m_sensorData->joint_positions;
  // Without a valid joint there is nothing to move: execute returns at once and checkTermination
  // ends the primitive, with no fault raised.
  if (m_nullJntIdx < 0 || m_nullJntIdx >= q.size()) {
    m_nullJntIdx = -1;
    return QZV_OK;
  }
  const Eigen::Index n = q.size();
  if (n > k_maxJoints) {
    return _QZV_ERROR(QZV_FAULT, "the null-space test takes arms of at most {:d} joints, as loaded", k_maxJoints);
  }
  // A slot no job holds: an earlier entry's job still timing keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_slots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "the trajectory jobs of {:d} earlier entries are still queued or running", k_slots);
  }
  const std::size_t index = lease.index();
  TrajectorySlot& slot = m_slots[index];
  if (!slot.traj || slot.traj->m_numAxes != n) {
    return _QZV_ERROR(QZV_FAULT, "the null-space test takes arms of at most {:d} joints, as loaded", k_maxJoints);
  }
  // The job's inputs are copied into the slot before the job starts. No lock is needed, since the
  // lease shows that no earlier job still holds this slot.
  slot.start = q;
  slot.joint = m_nullJntIdx;
  slot.goal = m_goalAngle;
  slot.vel = m_maxVel;
  slot.acc = m_maxAcc;
  // The lease moves into the job, so the slot becomes free when the job object goes, whether or
  // not it ran. entry is copied because m_entry moves on with the next enter.
  auto work = [this, entry = m_entry, lease = std::move(lease)]() { return timeSlot(entry, m_slots[lease.index()]); };
  static_assert(BackgroundJobGuard::Work::fitsInPlace<decltype(work)>, "the trajectory job must be kept in place");
  // Cancels the earlier entry's job, which then ends without waiting for it.
  if ((st = m_job.start(std::move(work), "NullspaceTest-timeTrajectory", 20)) != QZV_OK) return _QZV_ERROR(st);
  // Set after the job has been accepted; if the start fails, m_hasSlot stays false and execute
  // leaves the goals alone.
  m_slot = index;
  m_hasSlot = true;
  pose->m_limitVel = false;
  pose->resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = q;
  posture->m_goalJntVel.setZero(n);
  posture->m_integralForce.setZero(n);
  m_goalPos = q;
  m_goalVel.setZero(n);
  m_goalAcc.setZero(n);
  m_trajPos.setZero(n);
  m_trajVel.setZero(n);
  m_trajAcc.setZero(n);
  m_startTime = m_ptTime;
  return QZV_OK;
}

QzvSt CPrimitiveNullspaceTest::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_nullJntIdx < 0 || !m_hasSlot) return QZV_OK;
  if (!trajectoryReady()) {
    // The start time follows the clock while the timing is pending, so the motion begins at its
    // start instead of part-way.
    m_startTime = m_ptTime;
    return QZV_OK;
  }
  const SimpleTrajectoryGenerator& traj = *m_slots[m_slot].traj;
  if (!traj.isValid()) return _QZV_ERROR(QZV_FAULT, "Unable to generate trajectory with described constraints.");
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvSensorData& s = *states.m_sensorData;
  const Eigen::Index j = m_nullJntIdx;
  const double a = m_ptTime - m_startTime;
  const double D = traj.getDuration();
  // The 20 s count from the planned end of the motion: with D = 5 this cannot trigger before a =
  // 25.
  if (a - D > 20.0 && s.joint_velocities[j] < k_jntVelDeadband) {
    return _QZV_ERROR_UI(QZV_FAULT, "Nullspace calibration failed, please select another position");
  }
  const QzvRobotData* data = m_controller->getRobotData();
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (data->force_sensor.enable) {
    const QzvObvStateData* obv = states.m_obvStateData;
    // With the sensor enabled, a missing or uncalibrated reading is a fault, because the limits
    // below could not be judged without it.
    if (obv == nullptr || obv->force_sensor_state != QzvForceSensorState::Calibrated) {
      return _QZV_ERROR(QZV_FAULT, "6D force sensor has not been calibrated yet");
    }
    // The sensor's wrench in the TCP's axes.
    const Eigen::Matrix3d Rt = model->m_tcpInFlange.m_rot.transpose();
    // Just the axes are rotated; the moment is not shifted to another reference point.
    const Eigen::Vector3d F = Rt * obv->ext_wrench_a.head<3>();
    const Eigen::Vector3d M = Rt * obv->ext_wrench_a.tail<3>();
    if (std::abs(F.z()) > m_maxForceZ) return _QZV_ERROR(QZV_FAULT, "Z force exceeds maximum threshold");
    // The XY limits apply to the length of the vector, not to its components: 30 and 40 count as
    // 50.
    if (F.head<2>().norm() > m_maxForceXY) return _QZV_ERROR(QZV_FAULT, "XY force exceeds maximum threshold");
    if (std::abs(M.z()) > m_maxMomentZ) return _QZV_ERROR(QZV_FAULT, "Z moment exceeds maximum threshold");
    if (M.head<2>().norm() > m_maxMomentXY) return _QZV_ERROR(QZV_FAULT, "XY moment exceeds maximum threshold");
  }
  // A motion without duration has nothing to sample, and the goals from enter stay in force.
  if (D <= 2.220446049250313e-16) return QZV_OK;
  // After the planned end the goal stays at the trajectory's last point.
  const double tau = std::min(a, D);
  traj.getPosition(tau, m_trajPos);
  traj.getVelocity(tau, m_trajVel);
  traj.getAcceleration(tau, m_trajAcc);
  // The other joints get their measured positions as goals, so the posture task does not pull them
  // back while they give way to joint j.
  m_goalPos = s.joint_positions;
  m_goalPos[j] = m_trajPos[j];
  m_goalVel.setZero();
  m_goalAcc.setZero();
  m_goalVel[j] = m_trajVel[j];
  m_goalAcc[j] = m_trajAcc[j];
  posture->m_goalJntPos = m_goalPos;
  posture->m_goalJntVel = m_goalVel;
  posture->m_goalJntAcc = m_goalAcc;
  m_curTcp = model->m_tcpPose;
  // Moving the pose goal along with the measured pose leaves the tool free to drift. Otherwise the
  // goal set in enter stays and the tool is held there.
  if (m_freeTcp) {
    auto* pose = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
    if (pose == nullptr) return _QZV_ERROR(QZV_FAULT);
    pose->setGoalPose(m_curTcp * model->m_tcpInFlange.inverse());
    m_controller->m_desiredTcpPose = m_curTcp;
  }
  m_controller->m_refJntPos = m_goalPos;
  return QZV_OK;
}

QzvSt CPrimitiveNullspaceTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_nullJntIdx < 0) {
    m_terminated = true;
  } else if (states.m_sensorData != nullptr) {
    // Compares the measured angle, not the commanded one, and is updated in both directions: the
    // flag drops again if the joint leaves the tolerance. Reaching the target does not set
    // m_terminated here.
    m_reachedTarget = std::abs(states.m_sensorData->joint_positions[m_nullJntIdx] - m_goalAngle) < k_reachTolerance;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
