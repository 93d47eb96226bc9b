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
  std::vector<ParamVector7d> vias;
  ParamVector7d target;
  double maxV = 0.0, maxAcc = 0.0;
  bool relative = false;
  int grid = 0, level = 0;
  QzvSt st = readInput(in, "waypoints", &vias);
  if (st == QZV_OK) st = readInput(in, "target", &target);
  if (st == QZV_OK) st = readInput(in, "maxV", &maxV);
  if (st == QZV_OK) st = readInput(in, "relativeToStart", &relative);
  if (st == QZV_OK) st = readInput(in, "maxJntAcc", &maxAcc);
  if (st == QZV_OK) st = readInput(in, "gridNum", &grid);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &level);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_viaPoints.clear();
  for (const auto& v : vias) m_viaPoints.emplace_back(v);
  m_target = target;
  m_maxVInput = maxV;
  m_relative = relative;
  if (grid < 2) return _QZV_ERROR_UI(QZV_FAULT, "gridNum {:d} should be at least 2", grid);
  m_gridNum = grid;
  m_tolLevel = level;
  m_maxJntAcc = Eigen::VectorXd::Constant(m_dofs, maxAcc * k_deg2rad);
  return QZV_OK;
}

void CPrimitiveTimeOptimalMoveJ::resetJointMove() { m_zero = Eigen::VectorXd::Zero(m_dofs); }

QzvSt CPrimitiveTimeOptimalMoveJ::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterJointMove(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_desPos = m_jntWaypoints.front();
  m_desVel = m_zero;
  m_desAcc = m_zero;
  st = queueJob(states, cmds, "CPrimitiveTimeOptimalMoveJ-configureTrajGenerator",
                [this](const QzvStateSet& s, QzvCmdSet* c) { return configureTrajGenerator(s, c); });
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
  m_maxJntVel = Eigen::VectorXd::Zero(m_dofs);
  for (Eigen::Index i = 0; i < m_dofs && i < jnt.size(); ++i) m_maxJntVel[i] = 0.98 * s * jnt[i];
  m_maxLinVel = std::min(m_maxVInput, 0.98 * L);
  m_maxAngVel = 0.98 * A;
}

QzvSt CPrimitiveTimeOptimalMoveJ::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  scaleMaxVel(isManualState(states.m_systemState) ? OperationMode::MANUAL : OperationMode::AUTO);
  const QzvDynamicsBase* ctl = m_controller->getDynamics();
  QzvSt st = QZV_OK;
  if (ctl->m_tool != nullptr && m_model->m_tool != ctl->m_tool && (st = m_model->addTool(ctl->m_tool)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = m_model->setTcpIndex(ctl->m_tcpIndex)) != QZV_OK) return _QZV_ERROR(st);
  m_traj.reset();
  if ((st = m_traj.useDynamics(m_model.get())) != QZV_OK) return _QZV_ERROR(st);
  m_traj.setNumOfGrids(static_cast<unsigned>(m_gridNum));
  _QZV_INFO("m_maxJntVel:{},{},{}", m_maxJntVel[0], m_maxJntVel[1], m_maxJntVel[2]);
  _QZV_INFO("m_maxJntAcc:{},{},{}", m_maxJntAcc[0], m_maxJntAcc[1], m_maxJntAcc[2]);
  if ((st = m_traj.addJntVelConstraint(-m_maxJntVel, m_maxJntVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_traj.addJntAccConstraint(-m_maxJntAcc, m_maxJntAcc)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& trq = m_model->m_jntTorqueMax;
  if ((st = m_traj.addJntTrqConstraint(-trq, trq, Eigen::VectorXd::Zero(m_dofs))) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::MatrixXd lin = m_linSelect, ang = m_angSelect;
  if ((st = m_traj.addCartVelConstraint(m_tcpLinkId, Eigen::Vector3d::Zero(), lin, m_maxLinVel)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = m_traj.addCartVelConstraint(m_tcpLinkId, Eigen::Vector3d::Zero(), ang, m_maxAngVel)) != QZV_OK)
    return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  if ((st = m_traj.computeTrajectory(m_jntWaypoints)) != QZV_OK) return _QZV_ERROR(st);
  m_trajDuration = m_traj.duration();
  m_trajGenerated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (!trajGenerated()) return QZV_OK;
  if (!(m_trajDuration > k_ptDurationEps)) return QZV_OK;  // no motion: the posture goal stays at the start
  QzvSt st = m_traj.step(&m_desPos, &m_desVel, &m_desAcc, velocityScale());
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = followJointSample(*posture)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveTimeOptimalMoveJ::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  if (trajGenerated() && !(m_ptTime < m_trajDuration)) countSettledCycles(*posture, states);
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
