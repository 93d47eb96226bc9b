#pragma once
// Prepares the waypoint list of the polishing move: every run of consecutive
// "spline" waypoints is replaced by a dense sequence of poses sampled from a
// cubic Bezier spline through them (positions by the spline, orientations by
// spherical interpolation between the run's waypoints); "line" and "arc"
// waypoints are kept. Every resulting pose gets its zone radius, velocity,
// acceleration and force/moment vector.
//
// Inputs (filled by the caller): m_waypoints, m_zoneRadii and m_wrenches with
// one entry per waypoint, m_velocities and m_accelerations with one entry more
// (entry e + 1 belongs to waypoint e), m_pointTypes one per waypoint.
#include <vector>

#include <Eigen/Core>

#include "CubicBezierSpline.h"
#include "QzvFrame.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

class PolishWrapper {
public:
  PolishWrapper() = default;
  virtual ~PolishWrapper() = default;

  // Rebuilds the five in/out lists. Refused (lists unchanged) for an empty
  // waypoint list or lists too short for it.
  QzvSt configureWaypoints();
  // Appends the current spline run, sampled, to the output lists; k indexes m_zoneRadii.
  QzvSt loadPoints(unsigned k, std::vector<QzvFrame>& poses, std::vector<double>& zoneRadii,
                   std::vector<double>& velocities, std::vector<double>& accelerations,
                   std::vector<Vector6d>& wrenches);
  // Spline through the run: (x, y, z, normalised orientation parameter).
  QzvSt createSpline(CubicBezierSpline& spline, double& totalOrientationDistance, std::vector<double>& params);
  // b with its position replaced by x b + (1 - x) a.
  QzvFrame createSmoothTransition(QzvFrame a, QzvFrame b, double x);

  std::vector<QzvFrame> m_waypoints;
  std::vector<double> m_zoneRadii;
  std::vector<double> m_velocities;
  std::vector<double> m_accelerations;
  std::vector<Vector6d> m_wrenches;
  std::vector<QzvFrame> m_splineFrames;
  std::vector<double> m_splineVelocities;
  std::vector<double> m_splineAccelerations;
  std::vector<Vector6d> m_splineWrenches;
  std::vector<PathProfile> m_pointTypes;
};

}  // namespace qzv
