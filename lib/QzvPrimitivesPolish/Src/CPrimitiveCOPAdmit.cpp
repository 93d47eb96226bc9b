#include "CPrimitiveCOPAdmit.h"

#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveCOPAdmit::CPrimitiveCOPAdmit() { m_typeName = "COPADMIT"; }

QzvSt CPrimitiveCOPAdmit::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector6i force, cop;
  ParamVector3d dir, goalCop;
  ParamVector6d wrench;
  QzvSt st = readInput(in, "forceAxis", &force);
  if (st == QZV_OK) st = readInput(in, "copAxis", &cop);
  if (st == QZV_OK) st = readInput(in, "velDirInWorkFrame", &dir);
  if (st == QZV_OK) st = readInput(in, "goalWrench", &wrench);
  if (st == QZV_OK) st = readInput(in, "goalCop", &goalCop);
  if (st == QZV_OK) st = readInput(in, "trapezoidHeight", &m_trapezoidHeight);
  if (st == QZV_OK) st = readInput(in, "trapezoidSlope", &m_trapezoidSlope);
  if (st == QZV_OK) st = readInput(in, "trapezoidPeriod", &m_trapezoidPeriod);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = force.cast<std::int32_t>();
  m_copAxis = cop.cast<std::int32_t>();
  m_velDir = dir;
  m_goalWrench = wrench;
  m_goalCop = goalCop;
  if ((st = m_signal.setParams(m_trapezoidHeight, m_trapezoidSlope, m_trapezoidPeriod, true, true)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = m_filter.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  m_fmRatio = 1.0;
  m_turnClock = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveCOPAdmit::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_controller->getRobotData()->force_sensor.enable)
    return _QZV_ERROR(QZV_FAULT, "force sensor needs to be attached");
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_startPose = m_controller->getDynamics()->m_tcpPose;
  m_desiredPos = m_startPose.m_pos;
  m_task = dynamic_cast<CTaskCOPAdmit*>(getControlTask("COPAdmitControl"));
  if (m_task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task COPAdmitControl", m_ptName);
  CTaskCOPAdmit& t = *m_task;
  t.m_limitVel = false;
  if ((st = t.setForceConstraintAxis(m_forceAxis)) == QZV_OK) st = t.setCopAxis(m_copAxis);
  t.m_goalWrenchScale = 1.0;
  t.m_enableForceRamp = false;
  if (st == QZV_OK) st = t.setCloseLoopTorqueControl(true);
  if (st == QZV_OK) st = t.setStartPose(m_startPose);
  t.setGoalPose(m_startPose);
  if (st == QZV_OK) st = t.setGoalCop(m_goalCop);
  if (st != QZV_OK) return _QZV_ERROR(st);
  t.setGoalWrench(m_goalWrench, true);
  if ((st = t.setFMRatio(1.0)) == QZV_OK) st = t.setWorkFrameToTcp(QzvFrame());
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PostureControl", m_ptName);
  if (states.m_sensorData != nullptr && states.m_sensorData->joint_positions.size() == posture->m_goalJntPos.size())
    posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_limitJntVel = false;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveCOPAdmit::execute(const QzvStateSet& states, QzvCmdSet*) {
  if (m_task == nullptr || states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive not entered");
  m_curPose = states.m_obvStateData->tcp_pose;
  m_twist = states.m_obvStateData->tcp_vel;
  const double s = m_signal.getSignal(m_ptTime);
  const Eigen::Vector3d v = m_curPose.m_rot * (s * m_velDir);
  m_desiredPos += v * k_ptCycleTime;
  m_task->m_goalPos = m_desiredPos;
  m_task->m_goalLinVel = v;
  const Eigen::Vector3d w = m_twist.tail<3>();
  QzvSt st = m_filter.run(w, m_angVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double speed = m_angVel.norm();
  if (speed > k_turnThreshold) m_turnClock += k_ptCycleTime;
  if (m_turnClock > k_turnTime) m_fmRatio -= k_ratioStep;
  if (speed < k_turnThreshold) {
    m_turnClock = 0.0;
    m_fmRatio = 1.0;
  } else {
    m_fmRatio = std::clamp(m_fmRatio, 0.0, 1.0);
  }
  if ((st = m_task->setFMRatio(m_fmRatio)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
