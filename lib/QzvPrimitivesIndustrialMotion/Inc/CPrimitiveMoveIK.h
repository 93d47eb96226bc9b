#pragma once
// MoveIK: the TCP to a Cartesian target (optional Cartesian via-points) along
// a Cartesian LSPB path, turned offline into a dense joint path by a
// closed-loop differential inverse kinematics with null-space attraction to a
// preferred posture, then timed and run like TimeOptimalMoveJ. Path, inverse
// kinematics and timing run in one background job on models of its own.
//
// An entry never waits for the job of an earlier one: it copies what its job
// reads (target, via-points, start, preferred posture, limits) into a slot of
// its own beside TimeOptimalMoveJ's slot of the same index, and the job writes
// the resolved poses, its Cartesian path (a generator of the slot's own) and
// the joint path there only. The inverse kinematics polls its cancellation.
#include <array>
#include <cstddef>
#include <vector>

#include "CPrimitiveCartesianTargetJointMove.h"
#include "CPrimitiveTimeOptimalMoveJ.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvCoordinate.h"

namespace qzv {

class CPrimitiveMoveIK : public CPrimitiveCartesianTargetJointMove<CPrimitiveTimeOptimalMoveJ> {
public:
  static constexpr double k_feedbackGain = 50.0;
  static constexpr double k_nullspaceGain = 0.5;
  /// Reference names up to this length are copied into a job slot without new storage.
  static constexpr std::size_t k_reservedRefLength = 64;

  CPrimitiveMoveIK();
  ~CPrimitiveMoveIK() override;

  /// The joint move's load, then the per-segment lists an entry fills, with room for the reserved via-points.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// The current entry's slot built on the calling thread (the planning benchmark;
  /// entries hand theirs to a job).
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);

  /// What the current entry's job found: the path length through the waypoints,
  /// the world poses of start, via-points and target, and the final TCP position
  /// of the simulated inverse kinematics.
  double totalLen() const { return m_ikSlots[m_slot].totalLen; }
  const std::vector<QzvFrame>& waypointsWrd() const { return m_ikSlots[m_slot].waypointsWrd; }
  const Eigen::Vector3d& finalSimPos() const { return m_ikSlots[m_slot].finalSimPos; }

  std::vector<double> m_linVel, m_linAcc, m_linJerk, m_angVel, m_angAcc, m_angJerk, m_pauses;
  std::vector<unsigned int> m_blendLevels;
  Eigen::Matrix<double, 6, 1> m_gains = Eigen::Matrix<double, 6, 1>::Constant(k_feedbackGain);

  /// What one entry hands its job beside TimeOptimalMoveJ's slot of the same index, and what that job finds.
  struct IkSlot : CPrimitiveCartesianTargetJointMove::TargetSlot {
    std::vector<double> linVel, linAcc, linJerk, angVel, angAcc, angJerk, pauses;  // per segment
    std::vector<unsigned int> blendLevels;
    Eigen::Matrix<double, 6, 1> gains = Eigen::Matrix<double, 6, 1>::Zero();
    // Written by the job.
    double totalLen = 0.0;
    Eigen::Vector3d finalSimPos = Eigen::Vector3d::Zero();
    LSPBTrajectoryGenerator cartTraj;    // the Cartesian path the inverse kinematics follows
  };

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// In the job: the poses, the Cartesian path, the joint path and its timing of slot `index`.
  [[nodiscard]] QzvSt buildSlot(std::size_t index);

  std::array<IkSlot, k_slots> m_ikSlots;
};

}  // namespace qzv
