#pragma once
// MotionPlanning: the arm to a Cartesian goal (a target coordinate or the
// poses of a detected scene object) along a collision-free joint path from the
// vision/AI computer's motion planner. A background job turns every goal pose
// into joint-space goal candidates by inverse kinematics from random seeds;
// the cycle asks the planner for a path until it answers feasible, runs the
// path as a MoveJ trajectory and stops the node when an estimated external
// joint torque exceeds the collision threshold.
#include <atomic>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "CPrimitiveMovePTP.h"
#include "QzvMotionPlanRecords.h"

namespace qzv {

class CPrimitiveMotionPlanning : public CPrimitiveMovePTP {
public:
  static constexpr int k_candidatesPerPose = 100;
  static constexpr int k_maxAttemptsPerPose = 1000;  // a pose out of reach fails the job after these
  static constexpr double k_maxJerk = 500.0;         // rad/s^3
  /// Most points of a planned path the move takes: its storage is made at load, and a
  /// longer answer of the planner is refused (the cycle that takes the path copies it).
  static constexpr std::size_t k_maxPlannedPathPoints = 1000;

  CPrimitiveMotionPlanning();
  ~CPrimitiveMotionPlanning() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Full-pose inverse kinematics on a model of the job's own; `converged` tells whether it reached the pose.
  [[nodiscard]] QzvSt solveIK(const QzvFrame& pose, const Eigen::VectorXd& seed, Eigen::VectorXd& q, bool* converged);
  double randJntPos(double min, double max);
  bool goalsReady() const { return m_goalsReady.load(std::memory_order_acquire); }

  std::string m_objectName;
  bool m_enableAI = false;
  double m_planningDuration = 0.0;
  bool m_enableReplanning = false;
  double m_maxExternalTorque = 0.0;
  double m_minObstacleDistance = 0.0;
  double m_maxCartesianVelocity = 0.0;
  std::vector<QzvFrame> m_worldPoses;
  std::vector<Eigen::VectorXd> m_goalCandidates;
  bool m_collision = false;
  bool m_pathTaken = false;

protected:
  /// The joint move's storage, then room for the longest planned path, each point sized for the arm.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The goal job works on the members: the job of an earlier run is over before they are reused (waits for it).
  void endEarlierJob() override { m_job.stop(); }
  /// The goal job (configureTrajectoryGeneration) builds in the first slot.
  [[nodiscard]] QzvSt queueEntryJob(const QzvStateSet& states, QzvCmdSet* cmds) override;

private:
  /// Fills the planner request (goals included when `withGoals`) and the AI command's "timeIndex".
  [[nodiscard]] QzvSt fillRequest(const QzvStateSet& states, QzvCmdSet* cmds, bool planning, bool withGoals);
  std::atomic<bool> m_goalsReady{false};
  std::mt19937 m_random{12345u};
  QzvObjState m_objState;
  // The planner's path as the cycle took it (the first m_plannedPathLength points);
  // the trajectory job makes the joint waypoints from it.
  std::vector<Eigen::VectorXd> m_plannedPath;
  std::size_t m_plannedPathLength = 0;
};

}  // namespace qzv
