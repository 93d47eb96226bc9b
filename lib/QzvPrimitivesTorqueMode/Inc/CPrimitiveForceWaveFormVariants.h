#pragma once
// Force-waveform variants: the torque-mode one runs only without a wrist
// force/torque sensor, on a variable-stiffness unified task; the sensor one
// only with the sensor, on any unified motion/force task. Both drive the force
// term at full scale (the base uses 0.3). Registered as
// "forceWaveFormTorqueMode", and "forceWaveFormSensor",
// "forceWaveFormSensorImpedance", "forceWaveFormSensorGainCap".
#include "CPrimitiveForceWaveForm.h"

namespace qzv {

class CPrimitiveForceWaveFormTorqueMode : public CPrimitiveForceWaveForm {
public:
  CPrimitiveForceWaveFormTorqueMode() { m_typeName = "FORCE_WAVEFORM_TORQUEMODE"; }
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

class CPrimitiveForceWaveFormSensor : public CPrimitiveForceWaveForm {
public:
  CPrimitiveForceWaveFormSensor() { m_typeName = "FORCE_WAVEFORM_SENSOR"; }
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

}  // namespace qzv
