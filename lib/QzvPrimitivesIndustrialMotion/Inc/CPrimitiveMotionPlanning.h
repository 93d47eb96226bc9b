#pragma once
// MotionPlanning: the arm to a Cartesian goal (a target coordinate or the
// poses of a detected scene object) along a collision-free joint path from the
// vision/AI computer's motion planner. A background job turns every goal pose
// into joint-space goal candidates by inverse kinematics from random seeds;
// the cycle asks the planner for a path until it answers feasible, runs the
// path as a MoveJ trajectory and stops the node when an estimated external
// joint torque exceeds the collision threshold.
//
// An entry never waits for a job of an earlier one: it copies what its goal
// job reads into a goal slot of its own (made at load) and only cancels the
// earlier job; that job builds the goal candidates, and the work it needs on the
// way, in the slot's own storage. The cycle takes the goals of its own entry's
// slot only and copies them into the planner request; where the record's
// storage has another shape, storage of the goals' shape that the job made is
// swapped in first (what the record held is the slot's then, rewritten by its
// next job), so the cycle neither allocates nor frees whatever the record held.
// The start positions go in storage sized by the job the same way. The trajectory
// of the planned path is built in a trajectory slot the cycle claims when it
// takes the path. (The planned path itself stays a member: the jobs of one
// primitive run one after another, and the cycle writes it only once its own
// entry's goal job, queued after every earlier job, has reported.)
#include <array>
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
  /// The current entry's goal job has reported its goal candidates.
  bool goalsReady() const {
    return m_hasGoalSlot && m_goalSlots[m_goalSlot].ready.load(std::memory_order_acquire);
  }
  /// The goal candidates of the current entry (rad; valid once goalsReady), a hundred
  /// per goal pose in the order of the poses.
  const std::vector<Eigen::VectorXd>& goalCandidates() const { return m_goalSlots[m_goalSlot].candidates; }

  std::string m_objectName;
  bool m_enableAI = false;
  double m_planningDuration = 0.0;
  bool m_enableReplanning = false;
  double m_maxExternalTorque = 0.0;
  double m_minObstacleDistance = 0.0;
  double m_maxCartesianVelocity = 0.0;
  bool m_collision = false;
  bool m_pathTaken = false;

  /// What one entry hands its goal job, what that job works in and what it reports.
  struct GoalSlot {
    bool enableAI = false;
    std::string objectName;  // storage made at load
    QzvCoordinate target;    // its reference name's storage made at load
    const QzvObjPool* objPool = nullptr;
    QzvCoordResolver resolve;  // the entry's resolver (its object pool)
    double planningDuration = 0.0;
    double minObstacleDistance = 0.0;
    bool enableReplanning = false;
    // The job's own work: the object's poses as detected, the target resolved, the goal poses.
    QzvObjState objState;
    std::vector<QzvFrame> waypointsWrd;
    std::vector<QzvFrame> worldPoses;
    std::vector<Eigen::VectorXd> candidates;  // the job's report (the cycle and readers only read it)
    // Storage the cycle may swap into the planner request (made by the job, then holding
    // what the record held before): of the candidates' shape; the goals the request gives
    // back; a joint vector of the arm's size for the request's start positions.
    std::vector<Eigen::VectorXd> forRequest;
    std::vector<Eigen::VectorXd> returned;
    Eigen::VectorXd start;
    std::atomic<bool> ready{false};  // set by the job once the goal candidates are there
  };

protected:
  /// The joint move's storage, then room for the longest planned path, each point sized for the arm.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The goal job builds in a goal slot of its own (and the trajectory job in a slot the cycle claims).
  [[nodiscard]] QzvSt queueEntryJob(const QzvStateSet& states, QzvCmdSet* cmds) override;

private:
  /// In the goal job: the goal candidates of goal slot `index` (the cycle then sends them).
  [[nodiscard]] QzvSt buildGoals(std::size_t index);
  /// In the trajectory job: the planned path as trajectory slot `index`'s waypoints, then its trajectory.
  [[nodiscard]] QzvSt buildPlannedTrajectory(std::size_t index);
  /// On the cycle: a trajectory slot for the path just taken, filled from the entry's limits; queues its job.
  [[nodiscard]] QzvSt queuePlannedTrajectory(const QzvStateSet& states);
  /// On the cycle: fills the planner request (the goals of `goal` when `withGoals`, none
  /// otherwise) with the settings of `goal` and the AI command's "timeIndex".
  [[nodiscard]] QzvSt fillRequest(const QzvStateSet& states, QzvCmdSet* cmds, bool planning, bool withGoals,
                                  GoalSlot& goal);
  std::array<GoalSlot, k_trajSlots> m_goalSlots;
  std::size_t m_goalSlot = 0;     // the current entry's goal slot
  bool m_hasGoalSlot = false;     // the current entry's goal job was queued
  bool m_goalsInRequest = false;  // the planner request holds the current entry's goals
  // The path of each trajectory slot's job, swapped into m_jntWaypoints by the cycle once built.
  std::array<std::vector<Eigen::VectorXd>, k_trajSlots> m_slotPaths;
  bool m_pathInMembers = false;
  std::mt19937 m_random{12345u};
  // The planner's path as the cycle took it (the first m_plannedPathLength points);
  // the trajectory job makes the joint waypoints from it.
  std::vector<Eigen::VectorXd> m_plannedPath;
  std::size_t m_plannedPathLength = 0;
};

}  // namespace qzv
