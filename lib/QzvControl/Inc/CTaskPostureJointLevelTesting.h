#pragma once
// Posture task for joint drives that close the position loop themselves: the
// output is only the inverse-dynamics torque of the goal motion less gravity.
#include "CTaskPosture.h"

namespace qzv {

class CTaskPostureJointLevelTesting : public CTaskPosture {
public:
  CTaskPostureJointLevelTesting();
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

private:
  Eigen::VectorXd m_idTorque;
};

}  // namespace qzv
