#pragma once
// WaitersMotion: carries a tray like a waiter: the controlled point follows a
// minimum-snap trajectory in x, y, z and yaw, and the tray is tilted so that
// its normal points along the specific force (path acceleration minus
// gravity), with the angular velocity and acceleration of the flatness
// relations as feed-forward.
#include <atomic>
#include <vector>

#include "CPrimitiveMoveL.h"
#include "MinimumSnapTrajectoryGenerator.h"
#include "QzvSplineDefs.h"

namespace qzv {

class CPrimitiveWaitersMotion : public CPrimitiveMoveL {
public:
  static constexpr int k_targetPosTolLevelLowerBound = 1;
  static constexpr int k_targetPosTolLevelUpperBound = 10;

  CPrimitiveWaitersMotion();
  ~CPrimitiveWaitersMotion() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Heading of the start pose's x axis in the world xy plane (deg, signed).
  static double startYawDeg(const QzvFrame& start);
  /// Tray attitude, angular velocity and acceleration from the flat outputs
  /// (acceleration a, jerk j, snap s of x, y, z; yaw and its derivatives) and gravity g.
  static void flatness(const Eigen::Vector3d& a, const Eigen::Vector3d& j, const Eigen::Vector3d& s, double yaw,
                       double yawRate, double yawAcc, const Eigen::Vector3d& g, Eigen::Matrix3d* R,
                       Eigen::Vector3d* omega, Eigen::Vector3d* alpha);
  bool generatorReady() const { return m_generator.isInitialized(); }

  MinimumSnapTrajectoryGenerator m_generator;
  std::vector<Eigen::VectorXd> m_genWaypoints;
  std::vector<double> m_yawDeg;
  double m_duration = 0.0;
  QzvTrajectoryState m_sample;
  Eigen::Vector3d m_omega = Eigen::Vector3d::Zero(), m_alpha = Eigen::Vector3d::Zero();

protected:
  // Points of the snap path (4 values each) that no entry uses at the moment: an entry
  // takes its points from here and gives them back at the next one, making none anew.
  std::vector<Eigen::VectorXd> m_spareGenWaypoints;
  PtBackgroundJob m_planJob;  // declared after the generator: ends before it goes
};

}  // namespace qzv
