#include "CPrimitiveMoveIK.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace qzv {

CPrimitiveMoveIK::CPrimitiveMoveIK() { m_typeName = "MOVEIK"; }

CPrimitiveMoveIK::~CPrimitiveMoveIK() { m_job.stop(); }

QzvSt CPrimitiveMoveIK::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  const QzvSt st = CPrimitiveCartesianTargetJointMove::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::size_t segments = k_reservedViaPoints + 1;
  for (auto* l : {&m_linVel, &m_linAcc, &m_linJerk, &m_angVel, &m_angAcc, &m_angJerk, &m_pauses}) l->reserve(segments);
  m_blendLevels.reserve(segments);
  m_viaCoords.reserve(k_reservedViaPoints);
  m_coords.reserve(segments + 1);
  m_waypointsWrd.reserve(segments + 1);
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::updateInputParams() {
  const ParamSet& in = m_inputParams;
  double maxV = 0.0, maxAcc = 0.0;
  int grid = 0, level = 0;
  ParamVector7d prefer;
  QzvSt st = readInput(in, "maxV", &maxV);
  if (st == QZV_OK) st = readInput(in, "target", &m_targetCoord);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_viaCoords.clear();
  if ((st = readInput(in, "waypoints", &m_viaCoords)) != QZV_OK) return _QZV_ERROR(st);
  const std::size_t n = m_viaCoords.size() + 1;
  m_linVel.assign(n, 1.0);
  m_linAcc.assign(n, 2.0);
  m_linJerk.assign(n, 200.0);
  m_angVel.assign(n, 1.0);
  m_angAcc.assign(n, 3.0);
  m_angJerk.assign(n, 300.0);
  m_blendLevels.assign(n, 3);
  m_blendLevels.back() = 0;  // a blended end would stop short of the target
  m_pauses.assign(n, 0.0);
  if ((st = readInput(in, "maxJntAcc", &maxAcc)) != QZV_OK) return _QZV_ERROR(st);
  m_maxJntAcc.setConstant(m_dofs, maxAcc * k_deg2rad);
  if ((st = readInput(in, "gridNum", &grid)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "preferJntPos", &prefer)) != QZV_OK) return _QZV_ERROR(st);
  if (grid < 2) return _QZV_ERROR_UI(QZV_FAULT, "gridNum {:d} should be at least 2", grid);
  m_maxVInput = maxV;
  m_gridNum = grid;
  m_tolLevel = level;
  m_preferJntPos = prefer * k_deg2rad;
  m_gains.setConstant(k_feedbackGain);
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterBase(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_reached = false;
  m_trajGenerated.store(false, std::memory_order_release);
  if ((st = enterAtMeasuredStart(states)) != QZV_OK) return _QZV_ERROR(st);
  m_zero.setZero(m_dofs);
  st = queueJob(states, cmds, "CPrimitiveMoveIK-ConfigureTrajectoryGenerator",
                [this](const QzvStateSet& s, QzvCmdSet* c) { return configureTrajectoryGeneration(s, c); });
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_inTolCount = 0;
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::setUpWaypoints(const QzvStateSet& states) {
  const QzvSt st = CPrimitiveCartesianTargetJointMove::setUpWaypoints(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_totalLen = 0.0;
  for (std::size_t i = 1; i < m_waypointsWrd.size(); ++i)
    m_totalLen += (m_waypointsWrd[i].m_pos - m_waypointsWrd[i - 1].m_pos).norm();
  _QZV_INFO("m_totalLen:{}", m_totalLen);
  return QZV_OK;
}

QzvSt CPrimitiveMoveIK::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setUpWaypoints(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_cartTraj.reset();
  st = m_cartTraj.initialize(m_waypointsWrd, m_linVel, m_linAcc, m_linJerk, m_angVel, m_angAcc, m_angJerk,
                             m_blendLevels, m_pauses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  while (!m_cartTraj.isTrajReady()) {
    if (m_cartTraj.creationFailed()) return _QZV_ERROR(QZV_FAULT, "the Cartesian path could not be built");
    if (m_job.cancelled()) return QZV_OK;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double T = m_cartTraj.totalDuration();
  _QZV_INFO("cartesian generator finished");
  _QZV_INFO("duration:{}", T);
  // The simulation runs on a model of its own (the engine of the path simulation), never the controller's.
  QzvRobotData data = *m_controller->getRobotData();
  data.dynamics = "rbdl";
  std::unique_ptr<QzvDynamicsBase> model;
  if ((st = makeJobModel(*m_controller->getDynamics(), data, &model)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index n = m_dofs;
  Eigen::VectorXd q = m_startJntPos, qd = Eigen::VectorXd::Zero(n);
  if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
  if (!(T > k_ptDurationEps)) {
    // No path: nothing to move; the reach test runs against the start.
    m_jntWaypoints.assign(1, m_startJntPos);
    m_trajDuration = 0.0;
    scaleMaxVel(isManualState(states.m_systemState) ? OperationMode::MANUAL : OperationMode::AUTO);
    m_trajGenerated.store(true, std::memory_order_release);
    return QZV_OK;
  }
  const auto N = static_cast<long>(std::ceil(T / k_ptCycleTime)) + 1;
  const double dt = T / static_cast<double>(N - 1);
  _QZV_INFO("start simulation: dt = {}, sampleNum = {}", dt, N);
  m_jntWaypoints.assign(1, q);
  m_jntWaypoints.reserve(static_cast<std::size_t>(N) + 1);
  Eigen::Vector3d pd, vd, ad, wd, alphad;
  Eigen::Matrix3d Rd;
  Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, n);
  Eigen::Matrix<double, Eigen::Dynamic, 6> Jp(n, 6);
  Eigen::Matrix<double, 6, 1> twist;
  const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(n, n);
  double t = 0.0;
  long k = 1;
  long iter = 0;
  while (t < T + 1e-9) {
    if ((++iter & 255) == 0 && m_job.cancelled()) return QZV_OK;
    if ((st = m_cartTraj.step(&pd, &vd, &ad, &Rd, &wd, &alphad, 1.0)) != QZV_OK) return _QZV_ERROR(st);
    J = model->m_tcpJacobian;
    rightPseudoInverse(J, &Jp);
    const QzvFrame& cur = model->m_tcpPose;
    const Eigen::Vector3d ep = pd - cur.m_pos;
    const Eigen::Vector3d eo = cur.m_rot.col(0).cross(Rd.col(0)) + cur.m_rot.col(1).cross(Rd.col(1)) +
                               cur.m_rot.col(2).cross(Rd.col(2));
    twist.head<3>() = vd + m_gains.head<3>().cwiseProduct(ep);
    twist.tail<3>() = wd + m_gains.tail<3>().cwiseProduct(eo);
    qd = Jp * twist + k_nullspaceGain * (I - Jp * J) * (m_preferJntPos.head(n) - q);
    q += k_ptCycleTime * qd;
    t += k_ptCycleTime;
    if (t > static_cast<double>(k) * dt) {
      m_jntWaypoints.push_back(q);
      ++k;
    }
    if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
  }
  m_finalSimPos = model->m_tcpPose.m_pos;
  _QZV_INFO("final pos:{},{},{}", m_finalSimPos.x(), m_finalSimPos.y(), m_finalSimPos.z());
  _QZV_INFO("final jnt pos:{},{},{}", q[0], q[1], q[2]);
  _QZV_INFO("back pos:{},{},{}", m_jntWaypoints.back()[0], m_jntWaypoints.back()[1], m_jntWaypoints.back()[2]);
  _QZV_INFO("end simulation");
  if ((st = checkJointWaypoints(m_jntWaypoints, m_lowerLimitDeg, m_upperLimitDeg)) != QZV_OK) return _QZV_ERROR(st);
  // A timing that fails is a failure of the job, not a silent hold.
  if ((st = configureTrajGenerator(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
