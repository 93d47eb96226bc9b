#pragma once
// JointStep: holds the arm with the joint posture task in its speed-limited
// mode, so that a goal posture that jumps is approached at limited speed. The
// goal is the entry posture until setTargetPosture gives a new one; while the
// arm may not run, the goal follows the measured posture (no jump on enabling).
// Never ends by itself.
#include <Eigen/Core>

#include "CPrimitiveBase.h"

namespace qzv {

class CPrimitiveJointStep : public CPrimitiveBase {
public:
  CPrimitiveJointStep();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// New goal of the posture task (rad, rad/s, rad/s^2; one entry per joint).
  [[nodiscard]] QzvSt setTargetPosture(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel,
                                       const Eigen::VectorXd& acc);
};

}  // namespace qzv
