#pragma once
// Keeps every joint out of a 10-degree buffer zone in front of its position
// limits: inside the zone the joint is pulled back to the zone's edge with a
// weight that grows smoothly towards the limit, and lower-priority tasks are
// blocked on that joint in proportion to the same weight.
#include <vector>

#include "CTaskPosture.h"

namespace qzv {

class CTaskJointConstraint : public CTaskPosture {
public:
  static constexpr double k_bufferJntLimit = 0.17453292519943295;     // rad, 10 deg
  static constexpr double k_JntLimitWarningT = 0.03490658503988659;   // rad, 2 deg
  static constexpr double k_radToDeg = 57.29577951308232;

  CTaskJointConstraint();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Weights and projector of this cycle from the measured joint positions, so
  /// that the lower-priority tasks of the same cycle see them.
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Limit check: goals, activity bits and weights of every joint; fails at or beyond a limit.
  QzvSt updatedJntPosConstraintVar(const Eigen::VectorXd& q);
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  std::vector<bool> m_upperLimitActive;
  std::vector<bool> m_lowerLimitActive;
  Eigen::VectorXd m_limitWeights;
  bool m_inertiaWeighted = false;

private:
  /// J := diag(w) and the projector := diag(1 - w).
  void applyWeights();

  bool m_weightsCurrent = false;  // set by computeTaskDynamics for the torque step of the same cycle
  Eigen::VectorXd m_u;
};

}  // namespace qzv
