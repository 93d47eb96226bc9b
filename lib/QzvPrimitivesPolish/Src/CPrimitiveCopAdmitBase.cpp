#include "CPrimitiveCopAdmitBase.h"

#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

QzvSt CPrimitiveCopAdmitBase::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                   QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_filter.init(CutoffFreqType::FREQ_10, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCopAdmitBase::readCopInputs(bool* enableWorkFrame) {
  const ParamSet& in = m_inputParams;
  ParamVector6i force, cop;
  ParamVector3d dir, goalCop;
  ParamVector6d wrench;
  QzvSt st = readInput(in, "forceAxis", &force);
  if (st == QZV_OK) st = readInput(in, "copAxis", &cop);
  if (st == QZV_OK) st = readInput(in, "velDirInWorkFrame", &dir);
  if (st == QZV_OK && enableWorkFrame != nullptr) st = readInput(in, "enableWorkFrame", enableWorkFrame);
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
  return QZV_OK;
}

QzvSt CPrimitiveCopAdmitBase::enterWithForceSensor(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_controller->getRobotData()->force_sensor.enable)
    return _QZV_ERROR(QZV_FAULT, "force sensor needs to be attached");
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCopAdmitBase::configureCopTask(const QzvFrame& workFrameToTcp) {
  m_task = dynamic_cast<CTaskCOPAdmit*>(getControlTask("COPAdmitControl"));
  if (m_task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task COPAdmitControl", m_ptName);
  CTaskCOPAdmit& t = *m_task;
  t.m_limitVel = false;
  QzvSt st = t.setForceConstraintAxis(m_forceAxis);
  if (st == QZV_OK) st = t.setCopAxis(m_copAxis);
  t.m_goalWrenchScale = 1.0;
  t.m_enableForceRamp = false;
  if (st == QZV_OK) st = t.setCloseLoopTorqueControl(true);
  if (st == QZV_OK) st = t.setStartPose(m_startPose);
  t.setGoalPose(m_startPose);
  if (st == QZV_OK) st = t.setWorkFrameToTcp(workFrameToTcp);
  if (st == QZV_OK) st = t.setGoalCop(m_goalCop);
  if (st != QZV_OK) return _QZV_ERROR(st);
  t.setGoalWrench(m_goalWrench, true);
  return QZV_OK;
}

QzvSt CPrimitiveCopAdmitBase::holdPosture(const QzvStateSet& states) {
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PostureControl", m_ptName);
  if (states.m_sensorData != nullptr && states.m_sensorData->joint_positions.size() == posture->m_goalJntPos.size())
    posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_limitJntVel = false;
  return QZV_OK;
}

}  // namespace qzv
