#include "CPrimitiveCOPAdmit.h"

#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveCOPAdmit::CPrimitiveCOPAdmit() { m_typeName = "COPADMIT"; }

QzvSt CPrimitiveCOPAdmit::updateInputParams() {
  QzvSt st = readCopInputs(nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_fmRatio = 1.0;
  m_turnClock = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveCOPAdmit::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = enterWithForceSensor(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_startPose = m_controller->getDynamics()->m_tcpPose;
  m_desiredPos = m_startPose.m_pos;
  if ((st = configureCopTask(QzvFrame())) == QZV_OK) st = m_task->setFMRatio(1.0);
  if (st == QZV_OK) st = holdPosture(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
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
