#pragma once
// Exercises the unified motion/force task ("UnifiedControl"): holds the entry
// pose and commands a fixed slow sine wrench (period 25 s) on five axes;
// publishes the task's contact flag as "inContact". execute allocates nothing.
#include "CPrimitiveBase.h"
#include "CTaskUnifiedMotionForce.h"

namespace qzv {

class CPrimitiveForceCtrl : public CPrimitiveBase {
public:
  /// Phase step per cycle: 2 pi 0.04 Hz 0.001 s.
  static constexpr double k_phaseStep = 0.0002513274122871835;

  CPrimitiveForceCtrl();
  ~CPrimitiveForceCtrl() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  CTaskUnifiedMotionForce* m_forceTask = nullptr;
  double m_phase = 0.0;
};

}  // namespace qzv
