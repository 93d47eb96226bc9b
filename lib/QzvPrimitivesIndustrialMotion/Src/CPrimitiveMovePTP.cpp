#include "CPrimitiveMovePTP.h"

#include <algorithm>

namespace qzv {

CPrimitiveMovePTP::CPrimitiveMovePTP() {
  m_typeName = "MOVEPTP";
  m_maxJerk = 500.0;
}

CPrimitiveMovePTP::~CPrimitiveMovePTP() { m_job.stop(); }

void CPrimitiveMovePTP::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveCartesianTargetJointMove<CPrimitiveMoveJ>::reserveEntryStorage(dofs);
  for (PtpSlot& p : m_ptpSlots) {
    p.reserve(dofs, m_viaRoom, k_reservedRefLength);
  }
}

QzvSt CPrimitiveMovePTP::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector7d maxVel, maxAcc, prefer;
  QzvSt st = readInput(in, "maxJntVel", &maxVel);
  if (st == QZV_OK) st = readInput(in, "maxJntAcc", &maxAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  m_dofs = data->dof;
  if (m_dofs != 7) {
    return _QZV_ERROR(QZV_FAULT, "(m_maxV.size() == m_maxA.size()) && (m_maxA.size() == m_dofs): {:d} joints",
                      m_dofs);
  }
  if ((st = readInput(in, "preferJntPos", &prefer)) != QZV_OK) return _QZV_ERROR(st);
  setJointLimits(maxVel, maxAcc);
  m_preferJntPos = prefer * k_deg2rad;
  if ((st = readInput(in, "target", &m_targetCoord)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkViaCount()) != QZV_OK) return _QZV_ERROR(st);  // before the list is copied
  m_viaCoords.clear();
  if ((st = readInput(in, k_viaInput, &m_viaCoords)) != QZV_OK) return _QZV_ERROR(st);
  int level = 0;
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  m_tolLevel = level;
  m_relative = false;
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  endEarlierJob();
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_inTolCount = 0;
  m_reached = false;
  m_trajGenerated.store(false, std::memory_order_release);
  m_trajReady.store(false, std::memory_order_release);
  m_hasSlot = false;  // until this entry's job is queued, nothing is generated for it
  if ((st = enterAtMeasuredStart(states)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = queueEntryJob(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  m_inTolCount = 0;
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::queueEntryJob(const QzvStateSet& states, QzvCmdSet*) {
  // A slot no job holds: an earlier entry's job still running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_trajSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [CPrimitiveMovePTP-ConfigureTrajectoryGenerator] refused: {} earlier jobs of "
                      "its owner are still queued or running", k_trajSlots);
  }
  const std::size_t index = lease.index();
  TrajSlot& slot = m_slots[index];
  PtpSlot& p = m_ptpSlots[index];
  slot.generated.store(false, std::memory_order_release);
  const bool manual = isManualState(states.m_systemState);
  applyModeLimits(manual);
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  slot.states = states;
  slot.maxV = m_maxV.head(m_dofs);
  slot.maxA = m_maxA.head(m_dofs);
  slot.maxJ = m_maxJ.head(m_dofs);
  slot.manual = manual;
  slot.velScale = 1.0;
  fillTargetSlot(p);  // the job reads no pointer a later entry writes
  m_slot = index;  // the cycle reads this slot once its job has built it
  m_hasSlot = true;
  const QzvSt st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildSlot(lease.index()); },
                               "CPrimitiveMovePTP-ConfigureTrajectoryGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::solveIK(QzvDynamicsBase& model, const QzvFrame& pose, const Eigen::VectorXd& seed,
                                 Eigen::VectorXd& q) {
  q = seed;
  const QzvSt st = model.solveLevenbergMarquandIK(seed, pose, IK_POS_ORI, q);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::configureTrajectoryGeneration(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = buildSlot(m_slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePTP::buildSlot(std::size_t index) {
  TrajSlot& slot = m_slots[index];
  PtpSlot& p = m_ptpSlots[index];
  QzvSt st = p.resolveWaypoints();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The inverse kinematics runs on a model of this job's own, never on the controller's.
  std::unique_ptr<QzvDynamicsBase> model;
  if ((st = makeJobModel(*m_controller->getDynamics(), *m_controller->getRobotData(), &model)) != QZV_OK)
    return _QZV_ERROR(st);
  slot.waypoints.assign(1, p.startJnt);
  Eigen::VectorXd q;
  for (std::size_t i = 1; i < p.waypointsWrd.size(); ++i) {
    if (m_job.cancelled()) return QZV_OK;
    if ((st = solveIK(*model, p.waypointsWrd[i], p.prefer, q)) != QZV_OK) return _QZV_ERROR(st);
    slot.waypoints.push_back(q);
  }
  if ((st = checkJointWaypoints(slot.waypoints, p.lowerDeg, p.upperDeg)) != QZV_OK) return _QZV_ERROR(st);
  // A trajectory that cannot be built is a failure of the job, not a silent hold.
  if ((st = buildTrajectory(slot)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
