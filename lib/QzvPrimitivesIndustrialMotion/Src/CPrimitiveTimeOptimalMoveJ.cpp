#include "CPrimitiveTimeOptimalMoveJ.h"

#include <algorithm>

#include "RigidBodyDyn.h"

namespace qzv {

CPrimitiveTimeOptimalMoveJ::CPrimitiveTimeOptimalMoveJ() {
  m_typeName = "TIMEOPTIMALMOVEJ";
  m_maxJntAcc = Eigen::VectorXd::Constant(7, 20.0);
  m_model = std::make_unique<RigidBodyDyn>();
  m_linSelect.setZero();
  m_angSelect.setZero();
  m_linSelect.diagonal() << 1, 1, 1, 0, 0, 0;
  m_angSelect.diagonal() << 0, 0, 0, 1, 1, 1;
}

// The job ends (and is waited for) before the slots go.
CPrimitiveTimeOptimalMoveJ::~CPrimitiveTimeOptimalMoveJ() { m_job.stop(); }

QzvSt CPrimitiveTimeOptimalMoveJ::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                       QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = controller ? controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  if ((st = m_model->init(*data)) != QZV_OK) return _QZV_ERROR(st);
  m_dofs = data->dof;
  if ((st = m_model->getLinkId("tcp", &m_tcpLinkId)) != QZV_OK) return _QZV_ERROR(st);
  if (m_dofs > 0) {
    reserveEntryStorage(m_dofs);  // what an entry fills keeps this storage
    m_maxJntVel.setZero(m_dofs);
    m_maxJntAcc.setZero(m_dofs);
    m_zero.setZero(m_dofs);
  }
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::updateInputParams() {
  const ParamSet& in = m_inputParams;
  std::vector<ParamVector7d>& vias = m_viasIn;
  ParamVector7d target;
  double maxV = 0.0, maxAcc = 0.0;
  bool relative = false;
  int grid = 0, level = 0;
  QzvSt st = checkViaCount();  // before the list is copied into the room made for it
  if (st == QZV_OK) st = readInput(in, k_viaInput, &vias);
  if (st == QZV_OK) st = readInput(in, "target", &target);
  if (st == QZV_OK) st = readInput(in, "maxV", &maxV);
  if (st == QZV_OK) st = readInput(in, "relativeToStart", &relative);
  if (st == QZV_OK) st = readInput(in, "maxJntAcc", &maxAcc);
  if (st == QZV_OK) st = readInput(in, "gridNum", &grid);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &level);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Via-points already there, or parked, keep their storage.
  resizeJointPoints(&m_viaPoints, vias.size(), &m_viaParked);
  for (std::size_t i = 0; i < vias.size(); ++i) m_viaPoints[i] = vias[i];
  m_target = target;
  m_maxVInput = maxV;
  m_relative = relative;
  if (grid < 2) return _QZV_ERROR_UI(QZV_FAULT, "gridNum {:d} should be at least 2", grid);
  m_gridNum = grid;
  m_tolLevel = level;
  m_maxJntAcc.setConstant(m_dofs, maxAcc * k_deg2rad);
  return QZV_OK;
}

void CPrimitiveTimeOptimalMoveJ::resetJointMove() {
  m_zero.setZero(m_dofs);
  m_hasSlot = false;  // until this entry's job is queued, nothing is timed for it
}

void CPrimitiveTimeOptimalMoveJ::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointMoveBase::reserveEntryStorage(dofs);
  m_viasIn.reserve(m_viaRoom);
  for (TimingSlot& slot : m_slots) {
    // Room for a midpoint too: the generator puts one into a two-point list.
    slot.waypoints.reserve(m_viaRoom + 3);
    // Points for the waypoints of up to the via-points there is room for, and as much room
    // again for those an entry drops (MoveIK's job makes its own path in the slot).
    slot.parked.reserve(2 * (m_viaRoom + 3));
    slot.waypoints.assign(2, Eigen::VectorXd::Zero(dofs));  // start and target; entries reuse them
    refillJointPoints(slot.waypoints, &slot.parked, m_viaRoom + 3, dofs);
    slot.maxJntVel.setZero(dofs);
    slot.maxJntAcc.setZero(dofs);
  }
}

bool CPrimitiveTimeOptimalMoveJ::trajGenerated() const {
  return m_hasSlot && m_slots[m_slot].generated.load(std::memory_order_acquire);
}

CPrimitiveTimeOptimalMoveJ::TimingSlot* CPrimitiveTimeOptimalMoveJ::claimSlot(const QzvStateSet& states,
                                                                              PtJobSlots::Lease* lease) {
  // A slot no job holds: an earlier entry's job still running keeps its own.
  *lease = m_slotLeases.claim(k_slots);
  if (!*lease) {
    (void)_QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no free job slot: the {} jobs of earlier entries are still "
                     "queued or running", m_ptName, k_slots);
    return nullptr;
  }
  TimingSlot& slot = m_slots[lease->index()];
  slot.generated.store(false, std::memory_order_release);
  scaleMaxVel(isManualState(states.m_systemState) ? OperationMode::MANUAL : OperationMode::AUTO);
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  slot.maxJntVel = m_maxJntVel;
  slot.maxJntAcc = m_maxJntAcc;
  slot.maxLinVel = m_maxLinVel;
  slot.maxAngVel = m_maxAngVel;
  slot.gridNum = static_cast<unsigned>(m_gridNum);
  const QzvDynamicsBase* ctl = m_controller->getDynamics();
  slot.tool = ctl->m_tool;
  slot.tcpIndex = ctl->m_tcpIndex;
  slot.duration = 0.0;
  m_slot = lease->index();  // the cycle reads this slot once its job has timed it
  m_hasSlot = true;
  return &slot;
}

QzvSt CPrimitiveTimeOptimalMoveJ::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterJointMove(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_desPos = m_jntWaypoints.front();
  m_desVel = m_zero;
  m_desAcc = m_zero;
  PtJobSlots::Lease lease;
  TimingSlot* slot = claimSlot(states, &lease);
  if (slot == nullptr) return QZV_FAULT;  // reported by claimSlot
  copyJointPoints(m_jntWaypoints, &slot->waypoints, &slot->parked);
  st = m_job.start(
      [this, lease = std::move(lease)]() -> QzvSt {
        TimingSlot& slot = m_slots[lease.index()];
        // Off the cycle: what the entry dropped freed, what the next may take made.
        refillJointPoints(slot.waypoints, &slot.parked, m_viaRoom + 3, slot.waypoints.front().size());
        return timeSlot(slot);
      },
                   "CPrimitiveTimeOptimalMoveJ-configureTrajGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveTimeOptimalMoveJ::scaleMaxVel(OperationMode mode) {
  const QzvRobotData* data = m_controller->getRobotData();
  const bool manual = mode == OperationMode::MANUAL;
  const double s = manual ? data->manual_speed_scale : 1.0;
  const Eigen::VectorXd& jnt = manual ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
  const double L = s * (manual ? data->manual_tcp_speed_limit : data->auto_tcp_speed_limit);
  const double A = s * (manual ? data->manual_tcp_angular_speed_limit : data->auto_tcp_angular_speed_limit);
  m_maxJntVel.setZero(m_dofs);
  for (Eigen::Index i = 0; i < m_dofs && i < jnt.size(); ++i) m_maxJntVel[i] = 0.98 * s * jnt[i];
  m_maxLinVel = std::min(m_maxVInput, 0.98 * L);
  m_maxAngVel = 0.98 * A;
}

QzvSt CPrimitiveTimeOptimalMoveJ::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet*) {
  // Called with no job of this move running: the members and the current slot are the caller's.
  TimingSlot& slot = m_slots[m_slot];
  slot.generated.store(false, std::memory_order_release);
  scaleMaxVel(isManualState(states.m_systemState) ? OperationMode::MANUAL : OperationMode::AUTO);
  slot.maxJntVel = m_maxJntVel;
  slot.maxJntAcc = m_maxJntAcc;
  slot.maxLinVel = m_maxLinVel;
  slot.maxAngVel = m_maxAngVel;
  slot.gridNum = static_cast<unsigned>(m_gridNum);
  slot.tool = m_controller->getDynamics()->m_tool;
  slot.tcpIndex = m_controller->getDynamics()->m_tcpIndex;
  copyJointPoints(m_jntWaypoints, &slot.waypoints, &slot.parked);
  m_hasSlot = true;
  const QzvSt st = timeSlot(slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::timeSlot(TimingSlot& slot) {
  QzvSt st = QZV_OK;
  if (!slot.model) {
    // The slot's own model: jobs of earlier entries may still run on theirs.
    auto model = std::make_unique<RigidBodyDyn>();
    if ((st = model->init(*m_controller->getRobotData())) != QZV_OK) return _QZV_ERROR(st);
    slot.model = std::move(model);
  }
  QzvDynamicsBase& model = *slot.model;
  if (slot.tool != nullptr && model.m_tool != slot.tool && (st = model.addTool(slot.tool)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = model.setTcpIndex(slot.tcpIndex)) != QZV_OK) return _QZV_ERROR(st);
  TimeOptimalTrajectoryGenerator& traj = slot.traj;
  traj.reset();
  if ((st = traj.useDynamics(&model)) != QZV_OK) return _QZV_ERROR(st);
  traj.setNumOfGrids(slot.gridNum);
  _QZV_INFO("m_maxJntVel:{},{},{}", slot.maxJntVel[0], slot.maxJntVel[1], slot.maxJntVel[2]);
  _QZV_INFO("m_maxJntAcc:{},{},{}", slot.maxJntAcc[0], slot.maxJntAcc[1], slot.maxJntAcc[2]);
  if ((st = traj.addJntVelConstraint(-slot.maxJntVel, slot.maxJntVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = traj.addJntAccConstraint(-slot.maxJntAcc, slot.maxJntAcc)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& trq = model.m_jntTorqueMax;
  if ((st = traj.addJntTrqConstraint(-trq, trq, Eigen::VectorXd::Zero(trq.size()))) != QZV_OK)
    return _QZV_ERROR(st);
  const Eigen::MatrixXd lin = m_linSelect, ang = m_angSelect;
  if ((st = traj.addCartVelConstraint(m_tcpLinkId, Eigen::Vector3d::Zero(), lin, slot.maxLinVel)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = traj.addCartVelConstraint(m_tcpLinkId, Eigen::Vector3d::Zero(), ang, slot.maxAngVel)) != QZV_OK)
    return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  // The parameterisation asks at every grid point: a later entry frees this worker at once.
  const auto cancelled = [this] { return m_job.cancelled(); };
  st = traj.computeTrajectory(slot.waypoints, topp::Cancellation::of(cancelled));
  if (m_job.cancelled()) return QZV_OK;  // its entry is over, timed or not
  if (st != QZV_OK) return _QZV_ERROR(st);
  slot.duration = traj.duration();
  slot.generated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (!trajGenerated()) return QZV_OK;
  TimingSlot& slot = m_slots[m_slot];
  if (!(slot.duration > k_ptDurationEps)) return QZV_OK;  // no motion: the posture goal stays at the start
  QzvSt st = slot.traj.step(&m_desPos, &m_desVel, &m_desAcc, velocityScale());
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = followJointSample(*posture)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (trajGenerated() && !(m_ptTime < trajDuration())) countSettledCycles(*posture, states);
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reached);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
