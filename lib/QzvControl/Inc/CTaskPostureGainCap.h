#pragma once
// Posture task with full stiffness and damping matrices shaped by the task
// inertia and capped per joint on the diagonal.
#include <array>

#include "CTaskPosture.h"

namespace qzv {

class CTaskPostureGainCap : public CTaskPosture {
public:
  static constexpr std::array<double, 7> k_maxKp{5000, 5000, 4000, 3000, 500, 500, 500};
  static constexpr std::array<double, 7> k_maxKv{100, 100, 80, 60, 10, 10, 10};
  static constexpr std::array<double, 7> k_inertiaShapingWeights{1, 1, 0.5, 0.5, 0.1, 0.1, 0.1};
  static constexpr double k_maxTargetDist = 0.05235987755982989;  // rad, 3 deg
  static constexpr double k_maxVelICtrl = 0.05235987755982989;    // rad/s, 3 deg/s

  CTaskPostureGainCap();
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Kp := S diag(kp), Kd := S diag(kv) with S the (shaped) task inertia; diagonals capped.
  QzvSt computeInertiaShapedJointGains(Eigen::MatrixXd& kpMat, Eigen::MatrixXd& kvMat);
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

private:
  Eigen::MatrixXd m_shaped;
  Eigen::MatrixXd m_kpMat;
  Eigen::MatrixXd m_kvMat;
};

}  // namespace qzv
