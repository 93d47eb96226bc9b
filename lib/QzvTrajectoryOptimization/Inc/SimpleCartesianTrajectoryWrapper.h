#pragma once
// Time-optimal motion of the tool through Cartesian waypoint poses: every pose
// becomes a four-dimensional path point (x, y, z and an accumulated rotation
// coordinate), a blended DifferentiablePath is built through them and timed;
// the pose at a time takes its position from the path and its orientation by
// spherical interpolation between the two waypoints around the rotation
// coordinate. CartesianPoseMomentWrapper adds a wrench per waypoint and hands
// out the wrench of the waypoint most recently passed.
//
// Sampling (solvePose, the velocity and acceleration queries) runs in the
// control cycle and allocates nothing once the trajectory exists.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class SimpleCartesianTrajectoryWrapper {
public:
  SimpleCartesianTrajectoryWrapper();
  virtual ~SimpleCartesianTrajectoryWrapper();
  SimpleCartesianTrajectoryWrapper(const SimpleCartesianTrajectoryWrapper&) = delete;
  SimpleCartesianTrajectoryWrapper& operator=(const SimpleCartesianTrajectoryWrapper&) = delete;

  // Scalar limits: maximum deviation, linear velocity and acceleration,
  // rotation velocity and acceleration (of the rotation coordinate).
  QzvSt initialize(const std::vector<QzvFrame>& wayPoints, double maxDeviation, double maxLinVel, double maxLinAcc,
                   double maxAngVel, double maxAngAcc);
  // Per-waypoint limits (deviation entry i-1 for the corner at waypoint i).
  QzvSt initialize(const std::vector<QzvFrame>& wayPoints, const std::vector<double>& maxDeviations,
                   const std::vector<double>& maxLinVels, const std::vector<double>& maxLinAccs,
                   const std::vector<double>& maxAngVels, const std::vector<double>& maxAngAccs);
  // Build and time the path; QZV_FAULT (reported) when the limits cannot be met.
  QzvSt createTrajectory();
  QzvSt createSimpleTrajectory();
  // True once a finished, valid trajectory exists; an invalid one is reported.
  bool isTrajectoryGenerated();
  // Pose at time t (clamped to the duration from above). Refused without a
  // trajectory or with fewer than two waypoints.
  QzvSt solvePose(double t, QzvFrame& pose);
  QzvSt getTranslationVelocity(double t, Eigen::VectorXd* translationVelocity);
  QzvSt getTranslationAcceleration(double t, Eigen::VectorXd* translationAcceleration);

  bool isGenerated() const { return m_isGenerated.load(std::memory_order_acquire); }
  std::vector<QzvFrame> m_wayPoints;
  std::vector<Eigen::VectorXd> m_pathPoints;
  std::unique_ptr<SimpleTrajectoryGenerator> m_trajTranslation;
  double m_duration = 0.0;
  std::vector<double> m_rotationDistances;
  double m_totalRotationDistance = 0.0;
  double m_maxDeviation = 0.0;
  double m_maxLinVel = 0.0;
  double m_maxLinAcc = 0.0;
  double m_maxAngVel = 0.0;
  double m_maxAngAcc = 0.0;
  std::vector<double> m_maxDeviations;
  std::vector<double> m_maxLinVels;
  std::vector<double> m_maxLinAccs;
  std::vector<double> m_maxAngVels;
  std::vector<double> m_maxAngAccs;
  QzvFrame m_pose;
  std::size_t m_searchStart = 0;

protected:
  std::atomic<bool> m_isGenerated{false};
  bool hasUsableTrajectory() const;
  void buildRotationCoordinate(double factor);

  Eigen::VectorXd m_work;
  bool m_invalidReported = false;
};

class CartesianPoseMomentWrapper : public SimpleCartesianTrajectoryWrapper {
public:
  CartesianPoseMomentWrapper();
  ~CartesianPoseMomentWrapper() override;

  using SimpleCartesianTrajectoryWrapper::initialize;
  using SimpleCartesianTrajectoryWrapper::solvePose;
  QzvSt initialize(const std::vector<QzvFrame>& wayPoints, const std::vector<Vector6d>& forceTorques,
                   double maxDeviation, double maxLinVel, double maxLinAcc, double maxAngVel, double maxAngAcc);
  // Refused (reported) when the wrench and waypoint lists differ in length.
  QzvSt initialize(const std::vector<QzvFrame>& wayPoints, const std::vector<Vector6d>& forceTorques,
                   const std::vector<double>& maxDeviations, const std::vector<double>& maxLinVels,
                   const std::vector<double>& maxLinAccs, const std::vector<double>& maxAngVels,
                   const std::vector<double>& maxAngAccs);
  QzvSt solvePose(double t, QzvFrame& pose, Vector6d& forceTorque);
  // Wrench of the waypoint last passed; refused without wrenches.
  QzvSt solveForceTorque(Vector6d& forceTorque) const;

  unsigned m_wayPointIndex = 0;
  std::vector<Vector6d> m_forceTorques;
  double m_lastDistance;
};

}  // namespace qzv
