#pragma once
// A hollow-cylinder (tube) Cartesian workspace placed by a pose: its axis is
// the frame's z axis, it spans z in [-length/2, length/2] and radii between
// the inner and the outer wall. The margin widens the zone near the walls in
// which a violation direction is already reported. Nothing here allocates.
#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class CartTubeWorkSpace {
public:
  CartTubeWorkSpace() = default;
  virtual ~CartTubeWorkSpace() = default;

  // Refuses negative sizes and innerRadius >= outerRadius; keeps the previous state then.
  QzvSt init(const QzvFrame& pose, double innerRadius, double outerRadius, double length, double margin);
  // Walls and end faces belong to the tube. False (reported) before a successful init.
  bool withinWorkspace(const Eigen::Vector3d& p) const;
  // Clamps radius and height into the tube, keeping the radial direction.
  QzvSt projectToBoundary(const Eigen::Vector3d& p, Eigen::Vector3d& out) const;
  // Radial (outwards or towards the axis) and axial direction of the walls the
  // point is within the margin of or beyond, in the tube's frame. Refused before init.
  QzvSt boundaryViolationDir(const Eigen::Vector3d& p, Eigen::Vector3d& dir) const;

  QzvFrame m_frame;
  bool m_initialized = false;
  double m_innerRadius = 0.0;
  double m_outerRadius = 0.0;
  double m_halfLength = 0.0;
  double m_margin = 0.0;
};

}  // namespace qzv
