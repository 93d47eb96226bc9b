#pragma once
// One stretch of a planned path between two waypoints: its position and
// orientation pieces (evaluated pairwise, orientation piece k at the parameter
// that position piece k yields) and a jerk-limited profile of the path length.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DoubleSTrajectory.h"
#include "QzvSplineDefs.h"
#include "SegmentBase.h"

namespace qzv {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// One planner waypoint.
struct WaypointData {
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
  double maxVel = 0.0;   // path velocity of the block ending here, m/s
  double maxAcc = 0.0;   // m/s^2
  double maxJerk = 0.0;  // m/s^3
};

class TrajectoryBlock {
public:
  TrajectoryBlock() = default;
  TrajectoryBlock(const TrajectoryBlock&) = delete;
  TrajectoryBlock& operator=(const TrajectoryBlock&) = delete;
  virtual ~TrajectoryBlock() = default;

  void initialize(double vel, double acc, double jerk, double startCorner, double endCorner);
  // Pieces made here belong to the block.
  QzvSt addLinearPosSeg(const Eigen::Vector3d& from, const Eigen::Vector3d& to);
  QzvSt addCubicPosSeg(const CubicPosSegCtrlPoints& ctrl);
  QzvSt addLinearOriSeg(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to);
  QzvSt addCubicOriSeg(const CubicRotSegCtrlPoints& ctrl);
  QzvSt addSquadOriSeg(const CubicRotSegCtrlPoints& ctrl);
  // Pieces handed in by pointer stay with their creator.
  QzvSt addCubicPosSeg(SegmentBase* seg);
  QzvSt addGeneralSeg(SegmentBase* seg, bool useTruncated);
  QzvSt computeEqualLength();
  QzvSt generateTrajectory();
  QzvSt evaluate(double t, Eigen::Vector3d* pos, Eigen::Quaterniond* ori, Eigen::Vector3d* linVel,
                 Eigen::Vector3d* linAcc, Eigen::Vector3d* angVel);
  QzvSt evaluatePosPath(double u, Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc,
                        Eigen::Vector3d* jerk) const;
  double getVelNorm(double t) const;

  bool isGenerated() const { return generated.load(std::memory_order_acquire); }

  std::vector<SegmentBase*> posSegments;
  std::vector<SegmentBase*> oriSegments;
  double startVel = 0.0;
  double endVel = 0.0;
  double startCornerVel = 0.0;
  double endCornerVel = 0.0;
  double programmedVel = 0.0;
  double maxAcc = 0.0;
  double maxJerk = 0.0;
  Vector6d wrench = Vector6d::Zero();
  double cornerVelLimit = 0.0;
  double posLength = 0.0;
  double oriLength = 0.0;
  double equalLength = 0.0;
  double velScale = 1.0;
  double equalRadius = 0.25;
  double startLength = 0.0;
  double startTime = 0.0;
  double endTime = 0.0;
  double duration = 0.0;
  DoubleSTrajectory profile;
  TrajectoryBlock* prev = nullptr;
  TrajectoryBlock* next = nullptr;
  std::int32_t index = 0;
  std::int32_t segmentId = 0;

private:
  // Set by the look-ahead job once the profile is made; read by the sampling thread.
  std::atomic<bool> generated{false};
  QzvSt addOwned(std::unique_ptr<SegmentBase> seg);
  std::vector<std::unique_ptr<SegmentBase>> ownedSegments;
};

}  // namespace qzv
