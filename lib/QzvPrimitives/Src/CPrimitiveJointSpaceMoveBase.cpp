#include "CPrimitiveJointSpaceMoveBase.h"

#include <algorithm>
#include <cmath>

namespace qzv {

CPrimitiveJointSpaceMoveBase::CPrimitiveJointSpaceMoveBase() = default;

CPrimitiveJointSpaceMoveBase::~CPrimitiveJointSpaceMoveBase() { m_job.stop(); }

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
}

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
  if (!(vel.size() == acc.size() && vel.size() == n)) {
    return _QZV_ERROR(QZV_FAULT,
                      "(maxJntVel.size() == maxJntAcc.size()) && (maxJntVel.size() == "
                      "m_controller->getRobotData()->m_dofs)");
  }
  m_maxJntVel.resize(static_cast<Eigen::Index>(n));
  m_maxJntAcc.resize(static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const double robotMax = i + 1 < data->links.size() ? data->links[i + 1].jointMaxVel : 0.0;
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
  if (level < k_targetPosTolLevelLowerBound || level > k_targetPosTolLevelUpperBound) {
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", level,
                      k_targetPosTolLevelLowerBound, k_targetPosTolLevelUpperBound);
  }
  m_targetPosTolLevel = level;
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.stop();  // the job of an earlier run is over before its members are touched again
  m_trajStartTime = 0.0;
  m_waypointIndex = 0;
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != data->dof)
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  m_startPos = states.m_sensorData->joint_positions;
  m_closestDistance = std::numeric_limits<double>::max();
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = resetTrajectoryGenerator()) != QZV_OK) return _QZV_ERROR(st);
  m_desPos = m_startPos;
  m_desVel = Eigen::VectorXd::Zero(m_startPos.size());
  m_desAcc = Eigen::VectorXd::Zero(m_startPos.size());
  m_jobStates = states;
  m_jobSpeedScale = velocityScale();
  QzvCmdSet* jobCmds = cmds;
  st = m_job.start([this, jobCmds]() { return configureTrajectoryGeneration(m_jobStates, jobCmds); },
                   "PrimitiveMoveJointSpace-ConfigureTrajectryGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st, "Couldn't add task into TaskPool");
  if ((st = initPostureTask(m_startPos)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refJntPos = m_startPos;
  m_inTolCount = 0;
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.cancel();
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::resetTrajectoryGenerator() {
  m_trajGenerated.store(false, std::memory_order_release);
  return QZV_OK;
}

bool CPrimitiveJointSpaceMoveBase::checkTrajectoryGenerated() const {
  return m_trajGenerated.load(std::memory_order_acquire);
}

double CPrimitiveJointSpaceMoveBase::trajDuration() const {
  if (m_noMotion || !m_finalTraj) return 0.0;
  return m_finalTraj->getDuration();
}

QzvSt CPrimitiveJointSpaceMoveBase::initPostureTask(const Eigen::VectorXd& q0) {
  m_reached = false;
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
  const double s = m_jobSpeedScale;
  const Eigen::VectorXd v = s * m_maxJntVel, a = s * m_maxJntAcc;
  // A zero limit would leave the timing dividing by zero: refuse it.
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (!(v[i] > 0.0) || !(a[i] > 0.0))
      return _QZV_ERROR_UI(QZV_FAULT, "joint {:d} has no positive speed and acceleration limit ({}, {})", i + 1,
                           v[i], a[i]);
  }
  const DifferentiablePath path(list, 100000.0L);
  auto gen = std::make_unique<SimpleTrajectoryGenerator>(path, v, a, 0.001L, false);
  // A profile the generator could not build is a failure, not a motion to follow.
  if (!gen->isValid()) return _QZV_ERROR_UI(QZV_FAULT, "cannot generate feasible trajectory. Please revise the trajectory settings.");
  *out = std::move(gen);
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

QzvSt CPrimitiveJointSpaceMoveBase::manualModeSetup(const QzvStateSet&) {
  const Eigen::VectorXd& lim = m_controller->getRobotData()->manual_joint_speed_limits;
  for (Eigen::Index i = 0; i < m_maxJntVel.size() && i < lim.size(); ++i)
    m_maxJntVel[i] = std::min(m_maxJntVel[i], lim[i]);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::capJointVelocityFromCartConstraints(const QzvStateSet&, double scale,
                                                                       double vLimit) {
  const QzvRobotData* data = m_controller->getRobotData();
  std::unique_ptr<QzvDynamicsBase> model;
  QzvSt st = makeJobModel(*m_controller->getDynamics(), *data, &model);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_initialTraj) return _QZV_ERROR(QZV_FAULT, "no preliminary trajectory");
  const double T = m_initialTraj->getDuration();
  if (!(T > k_ptDurationEps)) return QZV_OK;
  double peak = 2.2250738585072014e-308;
  const Eigen::Index n = m_maxJntVel.size();
  Eigen::VectorXd q(n), qd(n);
  Eigen::Matrix<double, 6, 1> twist;
  const auto steps = static_cast<long>(std::floor(T / k_ptCycleTime + 1e-9));
  for (long k = 0; k <= steps; ++k) {
    if ((k & 255) == 0 && m_job.cancelled()) return QZV_OK;
    const double t = static_cast<double>(k) * k_ptCycleTime;
    m_initialTraj->getPosition(t, q);
    m_initialTraj->getVelocity(t, qd);
    if ((st = model->updateKinematicsOnly(q)) != QZV_OK) return _QZV_ERROR(st);
    twist.noalias() = model->m_tcpJacobian * qd;
    peak = std::max(peak, twist.norm());
  }
  const double factor = scale * vLimit / peak;
  // The rescaled speeds never exceed the manual joint limits nor the joints' own maxima.
  const Eigen::VectorXd& manual = data->manual_joint_speed_limits;
  for (Eigen::Index i = 0; i < n; ++i) {
    double v = m_maxJntVel[i] * factor;
    if (i < manual.size()) v = std::min(v, manual[i]);
    const std::size_t link = static_cast<std::size_t>(i) + 1;
    if (link < data->links.size()) v = std::min(v, data->links[link].jointMaxVel);
    m_maxJntVel[i] = v;
  }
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
  if (m_job.cancelled()) return QZV_OK;
  if ((st = generateTrajectory(list)) != QZV_OK) return _QZV_ERROR(st);
  m_trajGenerated.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!checkTrajectoryGenerated()) {
    if (states.m_sensorData != nullptr) m_controller->m_refJntPos = states.m_sensorData->joint_positions;
    m_controller->m_refJntVel.setZero();
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  CTaskPosture* posture = postureTask();
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  const double T = trajDuration();
  if (!(T > k_ptDurationEps)) return QZV_OK;
  const double t = std::min(m_ptTime - m_trajStartTime, T);
  m_finalTraj->getPosition(t, m_desPos);
  m_finalTraj->getVelocity(t, m_desVel);
  m_finalTraj->getAcceleration(t, m_desAcc);
  posture->m_goalJntPos = m_desPos;
  posture->m_goalJntVel = m_desVel;
  commandJointState(m_desPos, m_desVel, m_desAcc);
  return QZV_OK;
}

void CPrimitiveJointSpaceMoveBase::commandJointState(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel,
                                                     const Eigen::VectorXd& acc) {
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
    if (!(trajDuration() > m_ptTime) && !m_waypoints.empty()) {
      if (posture->reachedJntPos(m_waypoints.back())) {
        ++m_inTolCount;
      } else {
        m_inTolCount = 0;
      }
      const Eigen::VectorXd& v = m_controller->m_sensorData.joint_velocities;
      if (m_inTolCount > 9 && v.norm() < k_settledJntVelNorm) m_reached = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointSpaceMoveBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (checkTrajectoryGenerated() && m_waypoints.size() >= 3) {
    const int last = static_cast<int>(m_waypoints.size()) - 1;
    const int h = std::min(m_waypointIndex + 1, last);
    const Eigen::VectorXd& ref = m_controller->m_refJntPos;
    const double d = ref.size() == m_waypoints[static_cast<std::size_t>(h)].size()
                         ? (m_waypoints[static_cast<std::size_t>(h)] - ref).norm()
                         : std::numeric_limits<double>::max();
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
