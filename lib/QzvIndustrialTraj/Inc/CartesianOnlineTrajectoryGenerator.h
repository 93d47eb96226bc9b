#pragma once
// Moves a Cartesian command pose one tick toward a target pose and twist that may change every tick.
#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class CartesianOnlineTrajectoryGenerator {
public:
  static constexpr double k_unitSaturationFactor = 1.0;
  virtual ~CartesianOnlineTrajectoryGenerator() = default;

  // Twists are (linear, angular); the current pose and twist are normally the previous command.
  QzvSt run(double sampleTime, const QzvFrame& curPose, const Eigen::Matrix<double, 6, 1>& curTwist,
            const QzvFrame& targetPose, const Eigen::Matrix<double, 6, 1>& targetTwist, double maxLinearVel,
            double maxAngularVel, double maxLinearAcc, double maxAngularAcc, QzvFrame* cmdPose,
            Eigen::Matrix<double, 6, 1>* cmdTwist, Eigen::Matrix<double, 6, 1>* cmdAcc = nullptr) const;
  static Eigen::Matrix3d computeMagnusSeries(const Eigen::Vector3d& a, double t);
  static double generateSaturationFactor(const Eigen::Vector3d& v, double limit);
};

}  // namespace qzv
