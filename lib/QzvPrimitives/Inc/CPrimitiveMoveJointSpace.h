#pragma once
// MoveJointSpace: from the entry posture through joint via-points to a joint
// target along the joint-space base's time-optimal trajectory. Its entry never
// waits for the job of an earlier one: each job builds in a slot of its own.
#include <cstddef>
#include <vector>

#include "CPrimitiveJointSpaceMoveBase.h"

namespace qzv {

class CPrimitiveMoveJointSpace : public CPrimitiveJointSpaceMoveBase {
public:
  /// Most via-points in "waypoints"; a longer list is refused at entry.
  static constexpr std::size_t k_maxViaPoints = 64;

  CPrimitiveMoveJointSpace() { m_typeName = "MOVE_JNTSPACE"; }
  /// The job reads this class's members: it is over before they go.
  ~CPrimitiveMoveJointSpace() override { m_job.stop(); }
  /// Reads the inputs into storage made at init; the waypoint list itself is
  /// built from them by the trajectory job, off the control cycle.
  QzvSt updateInputParams() override;
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// The via-points (their first joint-count values) and the target, in radians.
  [[nodiscard]] QzvSt fillSlotInputs(JobSlot& slot) override;

private:
  std::vector<ParamVector7d> m_viasIn;  // deg
  std::vector<double> m_targetIn;       // deg
};

}  // namespace qzv
