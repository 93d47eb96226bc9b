#pragma once
// MovePTP: the TCP to a Cartesian target (and optional Cartesian via-points),
// each resolved into a world pose and turned into joint positions by inverse
// kinematics, then run as one MoveJ trajectory. Coordinates, inverse
// kinematics and trajectory are prepared in a background job on a model of
// its own; the cycle is MoveJ's.
//
// An entry never waits for the job of an earlier one: it copies what its job
// reads (inputs, start, limits) into a job slot of its own (made at load,
// beside MoveJ's trajectory slot of the same index) and the job writes the
// resolved poses and joint waypoints there only. A derived move with a job of
// its own (MotionPlanning) hands it a slot of its own the same way.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "CPrimitiveCartesianTargetJointMove.h"
#include "CPrimitiveMoveJ.h"

namespace qzv {

class CPrimitiveMovePTP : public CPrimitiveCartesianTargetJointMove<CPrimitiveMoveJ> {
public:
  /// Reference names up to this length are copied into a job slot without new storage.
  static constexpr std::size_t k_reservedRefLength = 64;

  CPrimitiveMovePTP();
  ~CPrimitiveMovePTP() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Body of the background job of the current entry (what its slot holds); a derived move replaces it.
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);

  /// Full-pose Levenberg-Marquardt inverse kinematics on the job's model.
  [[nodiscard]] static QzvSt solveIK(QzvDynamicsBase& model, const QzvFrame& pose, const Eigen::VectorXd& seed,
                                     Eigen::VectorXd& q);

  /// What the current entry's job resolved: the world poses of start, via-points and target.
  const std::vector<QzvFrame>& waypointsWrd() const { return m_ptpSlots[m_slot].waypointsWrd; }
  /// The joint waypoints (rad, start first) the current entry's job made of them.
  const std::vector<Eigen::VectorXd>& jointWaypoints() const { return m_slots[m_slot].waypoints; }

  /// What one entry hands its job beside MoveJ's slot of the same index, and what that job resolves.
  struct PtpSlot : CPrimitiveCartesianTargetJointMove::TargetSlot {};

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// Queues the entry's job once the start is set up (after `endEarlierJob` and the common entry).
  [[nodiscard]] virtual QzvSt queueEntryJob(const QzvStateSet& states, QzvCmdSet* cmds);
  /// In the job: the poses, joint waypoints and trajectory of slot `index`.
  [[nodiscard]] QzvSt buildSlot(std::size_t index);

  std::array<PtpSlot, k_trajSlots> m_ptpSlots;
};

}  // namespace qzv
