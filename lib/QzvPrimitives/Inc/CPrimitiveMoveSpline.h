#pragma once
// MoveSpline: the TCP through the waypoints to the target along one cubic
// spline in position and rotation progress (four dimensions); the orientation
// follows the waypoint orientations by spherical interpolation on that
// progress. The duration is the longest of "maxTime" and the times that keep
// the average linear and angular speeds within their limits. Its set-up jobs
// build in job slots: an entry never waits for an earlier one's.
#include <array>
#include <atomic>
#include <cstddef>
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

  /// What one entry hands its set-up job and what that job builds.
  struct JobSlot : EntryInputs {
    double maxTime = 0.0;
    // Written by the job:
    std::vector<QzvFrame> waypointsWrd;
    std::vector<Eigen::VectorXd> splinePoints;
    std::vector<Eigen::Quaterniond> waypointOris;
    std::vector<double> rotProgress;
    double totalRotation = 0.0, duration = 0.0;
    CubicBezierSpline spline;
  };

protected:
  EntryInputs* slotInputs(std::size_t index) override { return &m_slots[index]; }
  void fillSlot(std::size_t index) override { m_slots[index].maxTime = m_maxTime; }
  /// In the job: the world poses, the manual caps and the spline of slot `index`.
  [[nodiscard]] QzvSt buildSlot(std::size_t index) override;
  /// On the cycle: once the current entry's job has built its slot, the slot's poses,
  /// speed limits and spline become the members (swapped: nothing allocated or freed here).
  void takeSlot();
  /// The spline points (position and rotation progress) and the rotation progress of the waypoints.
  static void splineWaypoints(const std::vector<QzvFrame>& waypoints, std::vector<Eigen::VectorXd>* points,
                              std::vector<Eigen::Quaterniond>* oris, std::vector<double>* progress,
                              double* totalRotation);
  /// The spline through `points`, timed by the duration rule, and its duration.
  [[nodiscard]] static QzvSt timedSpline(const std::vector<Eigen::VectorXd>& points, double maxTime, double maxLinVel,
                                         double maxAngVel, double totalRotation, CubicBezierSpline* spline,
                                         double* duration);

private:
  std::array<JobSlot, k_jobSlots> m_slots;
};

}  // namespace qzv
