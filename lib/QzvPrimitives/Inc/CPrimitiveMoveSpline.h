#pragma once
// MoveSpline: the TCP through the waypoints to the target along one cubic
// spline in position and rotation progress (four dimensions); the orientation
// follows the waypoint orientations by spherical interpolation on that
// progress. The duration is the longest of "maxTime" and the times that keep
// the average linear and angular speeds within their limits.
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "CPrimitiveMoveBase.h"
#include "CubicBezierSpline.h"

namespace qzv {

class CPrimitiveMoveSpline : public CPrimitiveMoveBase {
public:
  static constexpr int k_targetPosTolLevelLowerBound = 1;
  static constexpr int k_targetPosTolLevelUpperBound = 10;
  /// Rotations up to this angle (rad) are not interpolated: the goal's orientation is held.
  static constexpr double k_minInterpolatedRotation = 0.1;

  CPrimitiveMoveSpline();
  ~CPrimitiveMoveSpline() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt configureTranslWaypoints();
  virtual QzvSt configureRotWaypoints();
  QzvSt interpolateWaypoints();

  std::vector<Eigen::VectorXd> m_splinePoints;
  std::vector<Eigen::Quaterniond> m_waypointOris;
  CubicBezierSpline m_spline;
  std::vector<double> m_rotProgress;
  double m_totalRotation = 0.0;
  double m_maxTime = 0.0;
  // The primitive's time at which the path starts: the last cycle before the set-up job had the
  // spline ready, so a late job delays the path instead of cutting its beginning off.
  double m_trajStartTime = 0.0;
  Eigen::VectorXd m_p = Eigen::VectorXd::Zero(4), m_v = Eigen::VectorXd::Zero(4);  // samples of the cycle
};

}  // namespace qzv
