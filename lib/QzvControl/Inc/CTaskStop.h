#pragma once
// Task that outputs no torque of its own; the controller's gravity and
// Coriolis terms still act.
#include "CTaskPosture.h"

namespace qzv {

class CTaskStop : public CTaskPosture {
public:
  CTaskStop();
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
};

}  // namespace qzv
