#pragma once
// Null-space test: one joint of the redundant arm moves to a goal angle along
// a time-optimal joint trajectory while the Cartesian pose task keeps the
// flange where it was (or, with "freeTcp", lets it follow), so the other
// joints compensate in the null space. "reachedTarget" follows the joint
// (within 0.5 degrees); the wrist force/torque sensor, when installed, is
// watched against force and moment limits; a joint that stopped short 20 s
// after its trajectory ended fails the test. A joint index outside the arm
// disables the test. Registered as "nullspaceTest". The trajectory is built
// and timed by a job that the entry queues in place, in a generator made at
// load, so entry, execute and exit allocate nothing and never wait; arms of
// more than k_maxJoints joints are refused.
#include <atomic>
#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveReady.h"
#include "QzvFrame.h"
#include "QzvPtMotionCommon.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveNullspaceTest : public CPrimitiveReady {
public:
  static constexpr double k_jntVelDeadband = 0.00034906585039886593;  // rad/s (0.02 deg/s)
  static constexpr double k_reachTolerance = 0.008726646259971648;    // rad (0.5 deg)
  static constexpr int k_maxJoints = 8;  // joints the trajectory job carries

  CPrimitiveNullspaceTest();

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The trajectory job of entry `entry`: the joint's path from `start` and its timing.
  using JointStart = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_maxJoints, 1>;
  QzvSt timeTrajectory(std::uint64_t entry, const JointStart& start, std::int32_t joint, double goal, double vel,
                       double acc);
  /// Whether the trajectory of the current entry is timed.
  bool trajectoryReady() const;

  std::int32_t m_nullJntIdx = -1;
  double m_goalAngle = 0.0, m_maxVel = 0.0, m_maxAcc = 0.0;
  std::unique_ptr<SimpleTrajectoryGenerator> m_traj;  // made at load, timed anew by each entry's job
  bool m_freeTcp = false;
  bool m_reachedTarget = false;
  double m_startTime = 0.0;
  QzvFrame m_entryTcp, m_flangeGoalFrame, m_curTcp;
  double m_maxForceXY = 0.0, m_maxForceZ = 0.0, m_maxMomentXY = 0.0, m_maxMomentZ = 0.0;
  Eigen::VectorXd m_goalPos, m_goalVel, m_goalAcc, m_trajPos, m_trajVel, m_trajAcc;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  std::uint64_t m_entry = 0;                 // number of the current entry
  std::atomic<std::uint64_t> m_timedEntry{0};  // entry whose job is timing, or has timed, m_traj
  PtBackgroundJob m_job;                     // last: destroyed first, it waits for a running job
};

}  // namespace qzv
