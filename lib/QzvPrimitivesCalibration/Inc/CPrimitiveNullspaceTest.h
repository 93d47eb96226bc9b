#pragma once
// Null-space test: one joint of the redundant arm moves to a goal angle along
// a time-optimal joint trajectory while the Cartesian pose task keeps the
// flange where it was (or, with "freeTcp", lets it follow), so the other
// joints compensate in the null space. "reachedTarget" follows the joint
// (within 0.5 degrees); the wrist force/torque sensor, when installed, is
// watched against force and moment limits; a joint that stopped short 20 s
// after its trajectory ended fails the test. A joint index outside the arm
// disables the test. Registered as "nullspaceTest". The trajectory is built
// and timed by a job that the entry queues in place, so entry, execute and exit
// allocate nothing and never wait; arms of more than k_maxJoints joints are
// refused.
//
// An entry never waits for the job of an earlier one nor touches what that job
// works on: it copies the joint's start, goal and limits into a trajectory slot
// no job holds (one per job token, each with a generator of its own made at
// load), cancels the earlier job and queues its own on that slot. The cycle
// samples only its own entry's slot, once that entry's job has timed it; an
// earlier job still timing writes only into its own slot.
#include <array>
#include <atomic>
#include <cstddef>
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

  using JointStart = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_maxJoints, 1>;
  /// In the job: `traj` timed anew on the path of joint `joint` from `start` to
  /// `goal` (the other joints stay), under the joint velocity and acceleration
  /// limits `vel` and `acc`; the generator's status (a profile that cannot be made
  /// leaves it not valid).
  virtual QzvSt timeTrajectory(SimpleTrajectoryGenerator& traj, const JointStart& start, std::int32_t joint,
                               double goal, double vel, double acc);
  /// Whether the trajectory of the current entry is timed.
  bool trajectoryReady() const;
  /// The trajectory of the current entry (sampled once trajectoryReady); null
  /// before an entry has queued its job.
  const SimpleTrajectoryGenerator* trajectory() const { return m_hasSlot ? m_slots[m_slot].traj.get() : nullptr; }

  std::int32_t m_nullJntIdx = -1;
  double m_goalAngle = 0.0, m_maxVel = 0.0, m_maxAcc = 0.0;
  bool m_freeTcp = false;
  bool m_reachedTarget = false;
  double m_startTime = 0.0;
  QzvFrame m_entryTcp, m_flangeGoalFrame, m_curTcp;
  double m_maxForceXY = 0.0, m_maxForceZ = 0.0, m_maxMomentXY = 0.0, m_maxMomentZ = 0.0;
  Eigen::VectorXd m_goalPos, m_goalVel, m_goalAcc, m_trajPos, m_trajVel, m_trajAcc;

  /// What one entry hands its trajectory job, and the generator that job times.
  struct TrajectorySlot {
    JointStart start;
    std::int32_t joint = 0;
    double goal = 0.0, vel = 0.0, acc = 0.0;
    std::unique_ptr<SimpleTrajectoryGenerator> traj;  // made at load
    std::atomic<std::uint64_t> timedEntry{0};         // the entry whose job has timed `traj`
  };
  static constexpr std::size_t k_slots = PtJobSlots::k_maxSlots;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  /// In the job of entry `entry`: the trajectory of `slot`.
  QzvSt timeSlot(std::uint64_t entry, TrajectorySlot& slot);

  std::uint64_t m_entry = 0;  // number of the current entry
  std::array<TrajectorySlot, k_slots> m_slots;
  PtJobSlots m_slotLeases;    // which slots a job still holds
  std::size_t m_slot = 0;     // the current entry's slot (the cycle's)
  bool m_hasSlot = false;     // the current entry queued a job on m_slot
  PtBackgroundJob m_job;      // last: destroyed first, it waits for a running job
};

}  // namespace qzv
