#pragma once
// Corner between two straight lines of a polyline, replaced by two cubic
// Bezier curves that leave and join the lines with zero curvature and pass
// within `approxError` of the corner point; also gives the largest curvature on
// them and the speed that curvature allows under acceleration and jerk bounds.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>

#include "QzvSplineDefs.h"
#include "QzvStatus.h"

namespace qzv {

class LineLineTransition {
public:
  LineLineTransition() = default;
  virtual ~LineLineTransition() = default;

  QzvSt initialize(const Eigen::Vector3d& prev, const Eigen::Vector3d& corner, const Eigen::Vector3d& next,
                   const Eigen::Quaterniond& prevQ, const Eigen::Quaterniond& cornerQ,
                   const Eigen::Quaterniond& nextQ, double acc, double jerk, double error, double ratio);
  // Sets inDir and outDir and returns half the angle between them.
  double computeTransitionAngle();
  void computeD2Len();
  // Shrinks the corner: d2 /= factor, d1 = d2 * d1Ratio.
  void scaleD2(double factor);
  QzvSt computeMaxCurvature();
  QzvSt generateCtrlPoints();
  QzvSt getFirstPosCtrlPts(CubicPosSegCtrlPoints* pts) const;
  QzvSt getSecondPosCtrlPts(CubicPosSegCtrlPoints* pts) const;
  QzvSt getFirstOriCtrlPts(CubicRotSegCtrlPoints* pts) const;
  QzvSt getSecondOriCtrlPts(CubicRotSegCtrlPoints* pts) const;

  Eigen::Vector3d prevPoint = Eigen::Vector3d::Zero();
  Eigen::Vector3d cornerPoint = Eigen::Vector3d::Zero();
  Eigen::Vector3d nextPoint = Eigen::Vector3d::Zero();
  Eigen::Quaterniond prevOri = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond cornerOri = Eigen::Quaterniond::Identity();
  Eigen::Quaterniond nextOri = Eigen::Quaterniond::Identity();
  Eigen::Vector3d inDir = Eigen::Vector3d::Zero();
  Eigen::Vector3d outDir = Eigen::Vector3d::Zero();
  double inLength = 0.0;
  double halfAngle = 0.0;
  double maxAcc = 0.0;
  double maxJerk = 0.0;
  double maxCurvature = 0.0;
  double maxVel = 0.0;
  double approxError = 0.0;
  double d1 = 0.0;
  double d2 = 0.0;
  double d1Ratio = 0.0;
  // Entries 1..7 of the text are indices 0..6: the first curve uses 0..3, the second 3..6.
  std::array<Eigen::Vector3d, 7> posCtrlPts{};
  std::array<Eigen::Quaterniond, 7> oriCtrlPts{};
};

}  // namespace qzv
