#pragma once
// MoveJ: all joints from where they are at entry through optional joint
// via-points to a joint target along one multi-joint LSPB trajectory, built
// in a background job together with the velocity scale that keeps the TCP
// within the Cartesian speed limits of the operating mode. Every cycle the
// trajectory sample is the goal of the "PostureControl" task. Base of Home
// and MovePTP.
//
// An entry never waits for the job of an earlier one: the job of each entry
// builds into a trajectory slot of its own (made at init; m_traj is the first),
// holding it until the job ends, and the cycle samples only the slot of its
// own entry, once that entry's job has built it. An old job still running
// writes only into its own slot (MovePTP's entry hands its job a slot the same way).
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveJointMoveBase.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveMoveJ : public CPrimitiveJointMoveBase {
public:
  CPrimitiveMoveJ();
  ~CPrimitiveMoveJ() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// The current slot's trajectory built on the calling thread (the planning
  /// benchmark; entries hand theirs to a job): mode limits and reduced-mode scale
  /// from the members, then the trajectory from m_jntWaypoints.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);
  /// The joint speed limits of the mode (manual or automatic) cap m_maxV; the
  /// reduced-mode scale follows from the capped limits.
  void applyModeLimits(bool manual);
  /// The current entry's job has built its trajectory.
  bool trajGenerated() const override;
  /// The trajectory of the current entry (valid once trajGenerated).
  const LSPBTrajectoryGenerator& traj() const { return m_slots[m_slot].traj->path(); }

  Eigen::VectorXd m_maxV, m_maxA, m_maxJ;
  double m_maxJerk = 100.0;  // rad/s^3
  LSPBTrajectoryGenerator m_traj;  // the first trajectory slot's
  double m_reducedScale = 1.0;
  double m_trajEndTime = 0.0;

  /// What one entry hands its job and what that job builds.
  struct TrajSlot {
    LSPBTrajectoryGenerator* traj = nullptr;
    QzvStateSet states;                     // as at entry
    std::vector<Eigen::VectorXd> waypoints;  // rad, start first
    std::vector<Eigen::VectorXd> parked;     // points for waypoints (copyJointPoints); the job refills it (refillJointPoints)
    Eigen::VectorXd maxV, maxA, maxJ;       // the arm's joints
    bool manual = false;
    double velScale = 1.0;                  // written by the job
    std::atomic<bool> generated{false};     // set by the job once the trajectory may be sampled
  };
  static constexpr std::size_t k_trajSlots = PtJobSlots::k_maxSlots;

protected:
  std::atomic<bool> m_trajReady{false};  // the cycle saw the current trajectory ready
  /// Limits of the seven joints: the speeds (deg/s, each capped at its joint's own
  /// maximum), the accelerations (deg/s^2) and m_maxJerk, in m_maxV, m_maxA and m_maxJ.
  void setJointLimits(const ParamVector7d& maxVelDeg, const ParamVector7d& maxAccDeg);
  void resetJointMove() override;
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The last waypoint of the current entry's slot (the one its job built the trajectory of).
  const Eigen::VectorXd& goalJoints() const override { return m_slots[m_slot].waypoints.back(); }
  /// In the job: the trajectory of `slot`, then the velocity scale that keeps the TCP within the mode's speeds.
  [[nodiscard]] QzvSt buildTrajectory(TrajSlot& slot);

  std::array<TrajSlot, k_trajSlots> m_slots;
  std::array<LSPBTrajectoryGenerator, k_trajSlots - 1> m_spareTrajs;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;  // the current entry's slot (the cycle's)
  bool m_hasSlot = true;   // the current entry has a slot (its job was queued)

private:
  std::vector<ParamVector7d> m_viasIn;  // the via-point input as read
};

}  // namespace qzv
