/*
 * Wraps the force waveform's entry in two checks: the sensor set-up before the base's enter, and
 * the type of the "UnifiedControl" task after it. Only then is the task stored in m_forceTask and
 * its scale raised, so the base's own scale does not remain.
 */
#include "CPrimitiveForceWaveFormVariants.h"

#include "CTaskVariableMotionStiffness.h"

namespace qzv {
namespace {
// A missing controller or missing robot data counts as no sensor.
bool hasWristSensor(const CMultiTaskController* c) {
  return c != nullptr && c->getRobotData() != nullptr && c->getRobotData()->force_sensor.enable;
}
}  // namespace

QzvSt CPrimitiveForceWaveFormTorqueMode::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (hasWristSensor(m_controller)) return _QZV_ERROR(QZV_FAULT, "force sensor should not be attached for this primitive");
  QzvSt st = CPrimitiveForceWaveForm::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A plain unified task fails this cast, although the sensor variant accepts it.
  auto* task = dynamic_cast<CTaskVariableMotionStiffness*>(getControlTask("UnifiedControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_forceTask = task;
  m_forceTask->m_goalWrenchScale = 1.0;
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveFormSensor::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!hasWristSensor(m_controller)) return _QZV_ERROR(QZV_FAULT, "force sensor needs to be attached");
  QzvSt st = CPrimitiveForceWaveForm::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* task = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_forceTask = task;
  m_forceTask->m_goalWrenchScale = 1.0;
  return QZV_OK;
}

}  // namespace qzv
