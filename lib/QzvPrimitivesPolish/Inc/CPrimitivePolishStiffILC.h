#pragma once
// PolishStiffILC: PolishStiff that learns, from run to run, a feed-forward correction of
// its force control with the iterative learning controller on the learning
// unified impedance task "UnifiedControl". One run is one learning cycle: the
// learned data (file "<ILCFile>.txt" in the trajectory folder) load at entry
// (the arm holds until they are in place), the correction is added every
// cycle while the path runs, and once the target is reached the run is
// analysed and, in training, saved before the primitive terminates.
#include "CPrimitivePolishStiff.h"
#include "ILCControllers.h"

namespace qzv {

class CPrimitivePolishStiffILC : public CPrimitivePolishStiff, public ILCBase {
public:
  CPrimitivePolishStiffILC();
  ~CPrimitivePolishStiffILC() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt checkReachTarget() override;

  bool saveRequested() const { return m_saveRequested.load(std::memory_order_acquire); }

protected:
  std::atomic<bool> m_saveRequested{false};
};

}  // namespace qzv
