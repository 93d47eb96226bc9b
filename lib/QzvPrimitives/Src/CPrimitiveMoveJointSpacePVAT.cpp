#include "CPrimitiveMoveJointSpacePVAT.h"

#include <algorithm>

namespace qzv {

CPrimitiveMoveJointSpacePVAT::CPrimitiveMoveJointSpacePVAT() {
  m_typeName = "MOVEJNTSPACEPVAT";
  m_targetPosTolLevel = 3;
}

QzvSt CPrimitiveMoveJointSpacePVAT::degToRad(ParamVector7d* values) {
  if (values == nullptr) return _QZV_ERROR(QZV_FAULT, "no joint vector to convert");
  *values *= k_deg2rad;
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "wayPosition", &m_wayPos);
  if (st == QZV_OK) st = readInput(in, "wayVelocity", &m_wayVel);
  if (st == QZV_OK) st = readInput(in, "wayAcceleration", &m_wayAcc);
  if (st == QZV_OK) st = readInput(in, "wayTimeStamp", &m_wayTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (auto* list : {&m_wayPos, &m_wayVel, &m_wayAcc}) {
    for (ParamVector7d& v : *list) {
      if ((st = degToRad(&v)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  if (!(m_wayPos.size() == m_wayVel.size() && m_wayVel.size() == m_wayAcc.size() &&
        m_wayAcc.size() == m_wayTime.size())) {
    return _QZV_ERROR(QZV_FAULT,
                      "position size:{:d}, velocity size:{:d}, acceleration size:{:d}, time stamp size:{:d}, size not "
                      "match",
                      m_wayPos.size(), m_wayVel.size(), m_wayAcc.size(), m_wayTime.size());
  }
  m_inputStates.clear();
  for (std::size_t i = 0; i < m_wayPos.size(); ++i) {
    QzvTrajectoryState s;
    s.time = m_wayTime[i];
    s.position = m_wayPos[i];
    s.velocity = m_wayVel[i];
    s.acceleration = m_wayAcc[i];
    m_inputStates.push_back(s);
  }
  if ((st = readRelativeAndTolLevel()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpacePVAT::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  const QzvRobotData* data = m_controller ? m_controller->getRobotData() : nullptr;
  if (data == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no robot data", m_ptName);
  jointLimitsDeg(*data, &m_lowerLimitDeg, &m_upperLimitDeg);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvSensorData* s = states.m_sensorData;
  if (s == nullptr || s->joint_positions.size() != data->dof) return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  const Eigen::Index n = data->dof;
  m_trajStates.clear();
  QzvTrajectoryState start;
  start.time = 0.0;
  start.position = s->joint_positions;
  start.velocity = s->joint_velocities.size() == n ? s->joint_velocities : Eigen::VectorXd::Zero(n);
  start.acceleration = s->joint_accelerations.size() == n ? s->joint_accelerations : Eigen::VectorXd::Zero(n);
  m_trajStates.push_back(start);
  for (const QzvTrajectoryState& in : m_inputStates) {
    QzvTrajectoryState w = in;
    w.position = in.position.head(n);
    w.velocity = in.velocity.head(n);
    w.acceleration = in.acceleration.head(n);
    if (m_relative) w.position += m_trajStates.back().position;
    m_trajStates.push_back(w);
  }
  m_targetPos = m_trajStates.back().position;
  // Every waypoint the arm is sent to lies within the joint limits (relative ones summed up).
  std::vector<Eigen::VectorXd> positions;
  for (const QzvTrajectoryState& w : m_trajStates) positions.push_back(w.position);
  if ((st = checkJointWaypoints(positions, m_lowerLimitDeg, m_upperLimitDeg)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_quintic.initialize(m_trajStates)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = initPostureTask(start)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refJntPos = s->joint_positions;
  m_sample = start;
  m_inTolCount = 0;
  return QZV_OK;
}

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
  if (!m_quintic.isReady()) {
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  const double T = m_quintic.m_duration;
  if (!(T > k_ptDurationEps)) return QZV_OK;
  const double t = std::min(T, m_ptTime - m_trajStartTime);
  const QzvSt st = m_quintic.getState(t, &m_sample);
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
  if (m_quintic.isReady() && m_ptTime - m_trajStartTime >= m_quintic.m_duration) {
    m_inTolCount = posture->reachedJntPos(m_targetPos) ? m_inTolCount + 1 : 0;
  }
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
