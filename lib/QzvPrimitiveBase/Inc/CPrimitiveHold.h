#pragma once
// Keeps the arm still at the joint positions it had on entry; the robot idles
// in it whenever nothing else runs. While the brakes are released and during a
// category-1 stop the target follows the measured joints, and from the second
// consecutive category-1 cycle on the joints are commanded CMD_CTRL_HOLD. Its
// configuration must create a joint posture task "PostureControl" and declare
// the BOOL state parameter "reachedTarget". execute and
// enter allocate nothing.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"

namespace qzv {

class CPrimitiveHold : public CPrimitiveBase {
public:
  CPrimitiveHold();
  ~CPrimitiveHold() override = default;

  /// The base's load, then the held positions sized for the arm (entries allocate nothing).
  void reserveEntryStorage(Eigen::Index dofs) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Leaving Hold for the stop primitive is an ordinary exit.
  QzvSt exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// "reachedTarget" := true every cycle.
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  Eigen::VectorXd m_holdJntPos;          // rad, the positions being held
  std::int32_t m_prevSafetyBoardState = -1;  // not reset on entry

private:
  CTaskPosture* postureTask() const;
};

}  // namespace qzv
