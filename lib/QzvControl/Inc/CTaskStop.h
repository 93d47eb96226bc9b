#pragma once
// The stop primitive's task in its own deceleration: the posture law towards the joint
// positions where the stop began (holdAt, at the stop's entry), with the stop's gains, in
// the deceleration mode, in which the arm driver's own damping acts beside it. Its damping
// takes the arm's speed down; its stiffness keeps the arm where it comes to rest against
// what the model does not know of the arm's weight (a payload, masses off the model's),
// which damping alone lets sink at a steady speed and never brings to rest. Until holdAt
// has given it a goal it outputs no torque of its own. The controller's gravity and
// Coriolis terms act as with any task.
#include "CTaskPosture.h"

namespace qzv {

class CTaskStop : public CTaskPosture {
public:
  CTaskStop();
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Holds the arm at q from now on (still: no goal speed, no goal acceleration, no
  /// integral). A q of another size than the arm's is refused. Allocates nothing.
  [[nodiscard]] QzvSt holdAt(const Eigen::VectorXd& q);
  /// No goal: no torque of its own until the next holdAt.
  void release() { m_holding = false; }
  bool holding() const { return m_holding; }

private:
  bool m_holding = false;
};

}  // namespace qzv
