#pragma once
// Holds the arm at the joints of the entry through the posture task with joint
// velocity limiting and clears the direct joint-torque task; reports the held
// joint state and the current TCP pose every cycle. execute allocates nothing.
#include <Eigen/Core>

#include "CPrimitiveBase.h"

namespace qzv {

class CPrimitiveIntJntCtrl : public CPrimitiveBase {
public:
  CPrimitiveIntJntCtrl();
  ~CPrimitiveIntJntCtrl() override = default;

  /// Also sizes the held joint state for the arm's joints, so that no entry allocates.
  void reserveEntryStorage(Eigen::Index dofs) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;

  Eigen::VectorXd m_holdJntPos;
  Eigen::VectorXd m_holdJntVel;
};

}  // namespace qzv
