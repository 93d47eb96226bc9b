#pragma once
// Posture task restricted to selected joints: its Jacobian is a diagonal
// selection matrix, so the posture law acts only on the joints switched on.
#include "CTaskPosture.h"

namespace qzv {

class CTaskJntCtrl : public CTaskPosture {
public:
  CTaskJntCtrl();
  /// Posture set-up, then no joint controlled.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Switches joint `jnt` (counted from 1) on or off.
  QzvSt setCtrlJnt(unsigned int jnt, bool on);
};

}  // namespace qzv
