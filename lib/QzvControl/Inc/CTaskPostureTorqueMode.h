#pragma once
// Posture task whose feedback, integral and friction terms are joint torques;
// only the feed-forward acceleration passes through the task inertia.
#include "CTaskPosture.h"

namespace qzv {

class CTaskPostureTorqueMode : public CTaskPosture {
public:
  CTaskPostureTorqueMode();
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
};

}  // namespace qzv
