#include "CPrimitivePihCheckTran.h"

#include <cmath>

#include "AssemblyUtilities.h"
#include "CTaskPosture.h"
#include "CTaskUnifiedMotionForce.h"
#include "ParamData.h"
#include "QzvAssemblyCommon.h"

namespace qzv {

using assembly::findTask;
using Vector6i = CTaskUnifiedMotionForce::Vector6i;

// ---- base ---------------------------------------------------------------------

QzvSt CPrimitivePihBase::updateInputParams() {
  QzvSt st = updateContactAxis();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateSearchCompanionAxes()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateContactForce()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihBase::updateContactAxis() {
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  const QzvSt st = m_inputParams.getData("contactAxis", &c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(c.squaredNorm() > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "contact axis must not be a zero vector");
  c.normalize();
  if (!_IsPrincipalAxis(c)) return _QZV_ERROR_UI(QZV_FAULT, "contact axis has to be one of TCP's principal axes");
  m_contactAxis = c;
  return QZV_OK;
}

QzvSt CPrimitivePihBase::updateSearchCompanionAxes() {
  Eigen::Vector3d s = Eigen::Vector3d::Zero();
  const QzvSt st = m_inputParams.getData("searchAxis", &s);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(s.squaredNorm() > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "search axis must not be a zero vector");
  if (std::fabs(s.dot(m_contactAxis)) > 1e-9)
    return _QZV_ERROR_UI(QZV_FAULT, "search axis has to be perpendicular to contact axis");
  m_searchAxis = s.normalized();
  m_companionAxis = m_contactAxis.cross(m_searchAxis).normalized();
  return QZV_OK;
}

QzvSt CPrimitivePihBase::updateContactForce() {
  const QzvSt st = m_inputParams.getData("contactForce", &m_contactForce);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  m_startFrame = tcp;
  m_startFrameInv = tcp.inverse();
  m_taskUnified = findTask<CTaskUnifiedMotionForce>(*this, "UnifiedControl");
  if (m_taskUnified == nullptr) return _QZV_ERROR(QZV_FAULT, "the peg-in-hole primitive needs the task UnifiedControl");
  m_taskUnified->setGoalPose(tcp);
  const QzvRobotData* robot = m_controller->getRobotData();
  if (robot != nullptr && robot->robot_type == QzvRobotType::Zarnik) m_taskUnified->m_goalWrenchScale = 0.3;
  Vector6d wrench = Vector6d::Zero();
  wrench.head<3>() = -m_contactForce * m_contactAxis;
  m_taskUnified->setGoalWrench(wrench, true);
  m_controller->m_desiredTcpWrench = wrench;
  Vector6i axes = Vector6i::Zero();
  for (int i = 0; i < 3; ++i) axes[i] = static_cast<std::int32_t>(m_contactAxis[i]);
  if ((st = m_taskUnified->setForceConstraintAxis(axes)) != QZV_OK) return _QZV_ERROR(st);
  m_taskUnified->m_enableForceRamp = false;
  m_taskUnified->m_posTolerance = 0.002;
  m_taskUnified->m_oriTolerance = 0.05;
  auto* posture = findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "the peg-in-hole primitive needs the task PostureControl");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  m_holdApplied = false;
  return QZV_OK;
}

QzvSt CPrimitivePihBase::handleStepTermination(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (!assembly::isSteppingMode(states) || !m_terminated || m_holdApplied) return QZV_OK;
  if (m_taskUnified == nullptr || m_controller == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT, "the peg-in-hole primitive was not entered");
  _QZV_WARNING("pt terminated in step mode");
  const QzvSt st = m_taskUnified->setForceConstraintAxis(Vector6i::Zero());
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  m_taskUnified->setGoalPose(tcp);
  m_controller->m_targetPose = tcp;
  m_controller->m_desiredTcpWrench.setZero();
  m_holdApplied = true;
  return QZV_OK;
}

// ---- translational check ----------------------------------------------------------

CPrimitivePihCheckTran::CPrimitivePihCheckTran() { m_typeName = "PIH_CHECK_TRAN"; }

const char* CPrimitivePihCheckTran::jobName(JobType job) {
  switch (job) {
    case JT_CENTER_UP: return "JT_CENTER_UP";
    case JT_UP_DOWN: return "JT_UP_DOWN";
    case JT_DOWN_LEFT: return "JT_DOWN_LEFT";
    case JT_LEFT_RIGHT: return "JT_LEFT_RIGHT";
    case JT_OVER: return "JT_OVER";
  }
  return "JT_OVER";
}

Eigen::Vector3d CPrimitivePihCheckTran::jobDirection(JobType job) const {
  switch (job) {
    case JT_CENTER_UP: return m_searchAxis;
    case JT_UP_DOWN: return -m_searchAxis;
    case JT_DOWN_LEFT: return -m_companionAxis;
    case JT_LEFT_RIGHT: return m_companionAxis;
    case JT_OVER: break;
  }
  return Eigen::Vector3d::Zero();
}

CPrimitivePihCheckTran::JobType CPrimitivePihCheckTran::nextJob(JobType job) {
  switch (job) {
    case JT_CENTER_UP: return JT_UP_DOWN;
    case JT_UP_DOWN: return JT_DOWN_LEFT;
    case JT_DOWN_LEFT: return JT_LEFT_RIGHT;
    case JT_LEFT_RIGHT: return JT_OVER;
    case JT_OVER: break;
  }
  return JT_OVER;
}

QzvSt CPrimitivePihCheckTran::updateInputParams() {
  QzvSt st = updateContactAxis();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateSearchCompanionAxes()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("searchRange", &m_searchRange)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("searchVelocity", &m_searchVelocity)) != QZV_OK) return _QZV_ERROR(st);
  m_stepLength = m_searchVelocity * assembly::k_cycle;
  if ((st = m_inputParams.getData("searchForce", &m_searchForce)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePihBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_job = JT_CENTER_UP;
  m_pegIsInHole = false;
  m_stepCount = 0;
  m_jobStartOffset = QzvFrame();
  if (m_taskUnified == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The check runs under motion control in every direction.
  if ((st = m_taskUnified->setForceConstraintAxis(Vector6i::Zero())) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_desiredTcpWrench.setZero();
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::handleJob(const JobType& job, const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskUnified == nullptr || m_controller == nullptr || m_controller->getDynamics() == nullptr)
    return _QZV_ERROR(QZV_FAULT, "the translational check was not entered");
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer state");
  const JobType started = job;
  const Eigen::Vector3d d = jobDirection(started);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  const QzvFrame T = m_startFrameInv * tcp;
  const double travel = d.dot(T.m_pos);
  if (m_searchRange > travel) {
    QzvFrame step;
    step.m_pos = (static_cast<double>(m_stepCount) * m_stepLength) * d;
    const QzvFrame target = m_startFrame * step * m_jobStartOffset;
    m_taskUnified->setGoalPose(target);
    ++m_stepCount;
    m_controller->m_targetPose = target;
    m_controller->m_desiredTcpPose = target;
  } else {
    _QZV_WARNING("job {} search range {} beyond bound, jumping to JT_OVER, peg is NOT in the hole", jobName(started),
                 travel);
    m_job = JT_OVER;
  }
  const Eigen::Vector3d f = states.m_obvStateData->ext_wrench.head<3>();
  const double resistance = -d.dot(f);
  if (resistance > m_searchForce) {
    if (m_job == JT_LEFT_RIGHT) {
      _QZV_WARNING("job {} search force {} beyond threshold, switching to JT_OVER, peg is in the hole", jobName(m_job),
                   resistance);
      m_pegIsInHole = true;
      m_job = JT_OVER;
    } else {
      const JobType next = nextJob(started);
      _QZV_WARNING("job {} search force {} beyond threshold, switching to job {}", jobName(m_job), resistance,
                   jobName(next));
      m_jobStartOffset = m_startFrameInv * tcp;
      m_stepCount = 0;
      m_job = next;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (!m_terminated && m_job != JT_OVER) {
    if ((st = handleJob(m_job, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = handleStepTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_job == JT_OVER && !m_terminated) {
    m_terminated = true;
    _QZV_INFO("check done, pegIsInHole? {}", m_pegIsInHole);
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("pegIsInHole", &m_pegIsInHole);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePihCheckTran::updateOutputParams() {
  const QzvCoordinate coord{m_startFrame, CoordinateType::WORLD, k_worldOrigin};
  const QzvSt st = setOutputData("initTcpPose", &coord);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
