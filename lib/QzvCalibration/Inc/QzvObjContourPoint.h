#pragma once
// One point of a learned object contour: its position and the angle that
// contour learning assigned to it.
#include <Eigen/Core>

namespace qzv {

struct QzvObjContourPoint {
  Eigen::Vector3d m_pointPos = Eigen::Vector3d::Zero();  // m
  double m_ILCAngle = 0.0;                               // rad
};

}  // namespace qzv
