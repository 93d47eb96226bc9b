#include "CPrimitiveWaitersMotion.h"

#include <cmath>
#include <utility>

namespace qzv {

namespace {
constexpr Eigen::Index k_flatOutputs = 4;  // x, y, z and yaw
}  // namespace

CPrimitiveWaitersMotion::CPrimitiveWaitersMotion() {
  m_typeName = "WAITERSMOTION";
  // Storage for what every entry and sample fill, as the waypoint lists of the base have it.
  m_yawDeg.reserve(k_reservedWaypoints);
  m_genWaypoints.reserve(k_reservedWaypoints);
  m_spareGenWaypoints.assign(k_reservedWaypoints, Eigen::VectorXd::Zero(k_flatOutputs));
  for (Eigen::VectorXd* v :
       {&m_sample.position, &m_sample.velocity, &m_sample.acceleration, &m_sample.jerk, &m_sample.snap})
    v->setZero(k_flatOutputs);
  for (std::size_t i = 0; i < k_planSlots; ++i) {
    PlanSlot& slot = m_slots[i];
    slot.generator = i == 0 ? &m_generator : &m_spareGenerators[i - 1];
    slot.points.reserve(k_reservedWaypoints);
    slot.spare.assign(k_reservedWaypoints, Eigen::VectorXd::Zero(k_flatOutputs));
  }
}

CPrimitiveWaitersMotion::~CPrimitiveWaitersMotion() { m_planJob.stop(); }

QzvSt CPrimitiveWaitersMotion::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  if ((st = readInput(in, "target", &m_target)) != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.push_back(m_target);
  m_yawDeg.clear();
  st = readInput(in, "yawAngle", &m_yawDeg);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_targetTolLevel < k_targetPosTolLevelLowerBound || m_targetTolLevel > k_targetPosTolLevelUpperBound)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", m_targetTolLevel,
                      k_targetPosTolLevelLowerBound, k_targetPosTolLevelUpperBound);
  if ((st = readInput(in, "duration", &m_duration)) != QZV_OK) return _QZV_ERROR(st);
  if (m_yawDeg.size() != m_waypointCoords.size())
    return _QZV_ERROR(QZV_FAULT, "yawAngle has {:d} values for {:d} waypoints and the target", m_yawDeg.size(),
                      m_waypointCoords.size());
  if (!(m_duration > 0.0) || !std::isfinite(m_duration))
    return _QZV_ERROR(QZV_FAULT, "duration {} should be a positive time", m_duration);
  return QZV_OK;
}

double CPrimitiveWaitersMotion::startYawDeg(const QzvFrame& start) {
  const Eigen::Vector3d a = start.m_rot.col(0);
  return std::atan2(a.y(), a.x()) / k_deg2rad;
}

QzvSt CPrimitiveWaitersMotion::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveCartesianMoveBase::configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The start heading keeps its sign: a start turned by -30 degrees starts at -30, not 30.
  m_yawDeg.insert(m_yawDeg.begin(), startYawDeg(m_startPose));
  if (m_yawDeg.size() != m_waypointPoses.size())
    return _QZV_ERROR(QZV_FAULT, "yaw list of {:d} values for {:d} poses", m_yawDeg.size(), m_waypointPoses.size());
  // The points of the last entry go back to the spare storage (moved: no new storage).
  while (!m_genWaypoints.empty()) {
    m_spareGenWaypoints.push_back(std::move(m_genWaypoints.back()));
    m_genWaypoints.pop_back();
  }
  for (std::size_t k = 0; k < m_waypointPoses.size(); ++k) {
    Eigen::VectorXd w;
    if (!m_spareGenWaypoints.empty()) {
      w = std::move(m_spareGenWaypoints.back());
      m_spareGenWaypoints.pop_back();
    }
    w.resize(k_flatOutputs);
    w << m_waypointPoses[k].m_pos, m_yawDeg[k] * k_deg2rad;
    m_genWaypoints.push_back(std::move(w));
  }
  return QZV_OK;
}

QzvSt CPrimitiveWaitersMotion::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The planning job of an earlier entry is cancelled, not waited for: it plans in a slot of its own.
  m_planJob.cancel();
  m_hasSlot = false;  // until this entry's job is queued, nothing is planned for it
  const QzvSt st = CPrimitiveCartesianMoveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveWaitersMotion::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  m_trajStartTime = 0.0;
  m_hasSlot = false;
  // A slot no job holds: an earlier entry's job still running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_planSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [CPrimitiveWaitersMotion-configureTrajGenerator] refused: {} earlier jobs of "
                      "its owner are still queued or running", k_planSlots);
  }
  PlanSlot& slot = m_slots[lease.index()];
  slot.planned.store(false, std::memory_order_release);
  // The slot's points are this entry's (moved in and out of the slot's own storage: none made anew).
  while (!slot.points.empty()) {
    slot.spare.push_back(std::move(slot.points.back()));
    slot.points.pop_back();
  }
  for (const Eigen::VectorXd& p : m_genWaypoints) {
    Eigen::VectorXd w;
    if (!slot.spare.empty()) {
      w = std::move(slot.spare.back());
      slot.spare.pop_back();
    }
    w = p;
    slot.points.push_back(std::move(w));
  }
  slot.duration = m_duration;
  m_slot = lease.index();  // the cycle samples this slot once its job has planned it
  m_hasSlot = true;
  const QzvSt st = m_planJob.start(
      [this, lease = std::move(lease)]() -> QzvSt {
        PlanSlot& s = m_slots[lease.index()];
        if (m_planJob.cancelled()) return QZV_OK;
        const QzvSt planned = s.generator->initialize(s.points, s.duration);
        if (planned != QZV_OK) return _QZV_ERROR(planned);
        if (m_planJob.cancelled()) return QZV_OK;
        s.planned.store(true, std::memory_order_release);
        return QZV_OK;
      },
      "CPrimitiveWaitersMotion-configureTrajGenerator", 19);
  if (st != QZV_OK) {
    m_hasSlot = false;
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

void CPrimitiveWaitersMotion::flatness(const Eigen::Vector3d& a, const Eigen::Vector3d& j, const Eigen::Vector3d& s,
                                       double yaw, double yawRate, double yawAcc, const Eigen::Vector3d& g,
                                       Eigen::Matrix3d* R, Eigen::Vector3d* omega, Eigen::Vector3d* alpha) {
  const Eigen::Vector3d f = a - g;
  const double F = f.norm();
  const Eigen::Vector3d zb = f / F;
  const Eigen::Vector3d xc(std::cos(yaw), std::sin(yaw), 0.0);
  const Eigen::Vector3d yb = zb.cross(xc).normalized();
  const Eigen::Vector3d xb = yb.cross(zb).normalized();
  R->col(0) = xb;
  R->col(1) = yb;
  R->col(2) = zb;
  const Eigen::Vector3d hw = (j - zb.dot(j) * zb) / F;
  *omega = (-hw.dot(yb)) * xb + hw.dot(xb) * yb + (yawRate * zb.z()) * zb;
  const Eigen::Vector3d zbDot = omega->cross(zb);
  const Eigen::Vector3d ha = (s - (zb.dot(s) + j.dot(zbDot)) * zb - zb.dot(j) * zbDot - omega->cross(zbDot)) / F;
  *alpha = (-ha.dot(yb)) * xb + ha.dot(xb) * yb + (yawAcc * zb.z()) * zb;
}

QzvSt CPrimitiveWaitersMotion::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!generatorReady()) {
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  MinimumSnapTrajectoryGenerator& gen = generator();
  m_trajDuration = gen.endTime();
  if (!(m_trajDuration > k_ptDurationEps)) return QZV_OK;
  const double t = m_ptTime - m_trajStartTime;
  QzvSt st = gen.evaluate(t, &m_sample);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Vector3d p = m_sample.position.head<3>(), v = m_sample.velocity.head<3>();
  const Eigen::Vector3d a = m_sample.acceleration.head<3>();
  Eigen::Matrix3d R;
  flatness(a, m_sample.jerk.head<3>(), m_sample.snap.head<3>(), m_sample.position[3], m_sample.velocity[3],
           m_sample.acceleration[3], m_controller->getRobotData()->gravity, &R, &m_omega, &m_alpha);
  m_desiredPose.m_rot = R;
  m_desiredPose.m_pos = p;
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  task->setGoalPose(m_desiredFlangePose);
  task->m_goalLinVel = v;
  task->m_goalLinAcc = a;
  task->m_goalAngVel = m_omega;
  task->m_goalAngAcc = m_alpha;
  m_controller->m_refTwist.head<3>() = v;
  m_controller->m_refTwist.tail<3>() = m_omega;
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_controller->m_refTwist;
  static const std::vector<double> k_unused;
  if ((st = logCtrlInfo(states, k_unused, k_unused, k_unused)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveWaitersMotion::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  if (generatorReady() && m_ptTime - m_trajStartTime >= m_trajDuration) {
    if ((m_desiredFlangePose.m_pos - m_controller->getDynamics()->m_flangePose.m_pos).norm() < 0.0006) ++m_reachedCount;
    if (m_reachedCount > 9) {
      m_reachedCount = 0;
      m_reachedTarget = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
