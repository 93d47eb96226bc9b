#pragma once
// A box-shaped Cartesian workspace placed by a pose; the box spans +-size/2
// about its centre along the axes of its frame. Points are given in the
// reference frame; tests, projections and directions are worked out in the
// box's own frame. Nothing here allocates.
#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class CartWorkSpace {
public:
  CartWorkSpace() = default;
  virtual ~CartWorkSpace() = default;

  // Refuses a negative size component and keeps the previous state then.
  QzvSt init(const QzvFrame& pose, const Eigen::Vector3d& size);
  // Faces belong to the box. False (reported) before a successful init.
  bool withinWorkspace(const Eigen::Vector3d& p) const;
  // The nearest point of the box (a point inside comes back unchanged).
  QzvSt projectToBoundary(const Eigen::Vector3d& p, Eigen::Vector3d& out) const;
  // Per axis of the box frame: -1 below, +1 above, 0 within. Refused before init.
  QzvSt boundaryViolationDir(const Eigen::Vector3d& p, Eigen::Vector3i& dir) const;

  QzvFrame m_frame;
  bool m_initialized = false;
  Eigen::Vector3d m_size = Eigen::Vector3d::Zero();
};

}  // namespace qzv
