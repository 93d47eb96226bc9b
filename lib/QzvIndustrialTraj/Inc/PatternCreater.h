#pragma once
// Waypoint patterns over three taught poses: a back-and-forth scan over a parallelogram,
// a triangle wave along a line and an Archimedean spiral. Every waypoint carries the
// orientation of the first pose. Poses and sizes must be finite (a NaN fails every check)
// and a pattern makes at most k_maxPatternWaypoints waypoints.
#include <Eigen/Core>

#include <vector>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class PatternCreater {
public:
  static constexpr double k_minAngle = 0.17453292519943295;                  // 10 degrees
  static constexpr double k_maxAngle = 2.9670597283903604;                   // 170 degrees
  static constexpr double k_minimumSamplingInterval = 0.017453292519943295;  // 1 degree
  static constexpr double k_minLength = 0.001;
  // Largest number of waypoints one pattern expands into; larger patterns are
  // refused before any waypoint is made.
  static constexpr int k_maxPatternWaypoints = 100000;

  PatternCreater() = default;
  virtual ~PatternCreater() = default;

  QzvSt computeLocalCoordinate(const Eigen::Vector3d& origin, const Eigen::Vector3d& xPoint,
                               const Eigen::Vector3d& yPoint, Eigen::Vector3d* xAxis, Eigen::Vector3d* yAxis,
                               Eigen::Vector3d* zAxis);
  QzvSt createScanningPattern(const QzvFrame& f1, const QzvFrame& f2, const QzvFrame& f3, double pitch,
                              std::vector<QzvFrame>* wayPts, bool alongFirstSide);
  QzvSt createTriAnglePattern(const QzvFrame& f1, const QzvFrame& f2, const QzvFrame& f3, double width, double height,
                              std::vector<QzvFrame>* wayPts);
  QzvSt createSpiralPattern(const QzvFrame& center, const QzvFrame& f2, const QzvFrame& f3, double pitch,
                            double samplingInterval, std::vector<QzvFrame>* wayPts, bool clockwise);

  Eigen::Vector3d m_xAxis = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_yAxis = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_zAxis = Eigen::Vector3d::Zero();
  Eigen::Matrix3d m_rot = Eigen::Matrix3d::Identity();
};

}  // namespace qzv
