#pragma once
// Search patterns of the peg-in-hole insertion: offsets, one per control
// step, that move the commanded pose around the first contact point in the
// plane perpendicular to the force axis.
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

class PIHTrajBase {
public:
  PIHTrajBase() = default;
  virtual ~PIHTrajBase() = default;

  /// Pattern parameters, the force axis and the step (s).
  virtual QzvSt init(const std::vector<double>& params, const Eigen::Vector3d& forceAxis, double dt) = 0;
  /// Overwrites `offset` with the pattern's next offset.
  virtual QzvSt run(QzvFrame& offset) = 0;
  /// Time and reverse count back to zero.
  virtual void reset();
  /// Rotation that turns the x-y plane into the plane perpendicular to `n`.
  void computeNormDirRot(const Eigen::Vector3d& n);

  double m_dt = 0.0;       // s
  double m_time = 0.0;     // s
  int m_reverseCount = 0;  // turns of the radial direction
  Eigen::Matrix3d m_planeRot = Eigen::Matrix3d::Identity();
};

/// A spiral whose radius runs out to the maximum in the given period and back
/// to zero in the same time, again and again, changing by the radial pitch per
/// revolution. Parameters: maximal radius (m), radial pitch (m), period (s).
class PIHTrajSpiral : public PIHTrajBase {
public:
  /// Starts the pattern at its centre, outwards (as reset).
  QzvSt init(const std::vector<double>& params, const Eigen::Vector3d& forceAxis, double dt) override;
  QzvSt run(QzvFrame& offset) override;
  /// Back to the centre, outwards, time and reverse count zero.
  void reset() override;

  double m_radius = 0.0;      // m
  double m_maxRadius = 0.0;   // m
  double m_radialVel = 0.0;   // m/s, signed
  double m_angularVel = 0.0;  // rad/s
};

}  // namespace qzv
