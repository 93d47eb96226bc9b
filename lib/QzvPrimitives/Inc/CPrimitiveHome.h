#pragma once
// Home: MoveJ straight from the current posture to one joint target (the home
// posture) with a stiffer jerk limit, tolerance level 1, and ending itself one
// cycle after the target is reached, never before the trajectory's duration.
#include "CPrimitiveMoveJ.h"

namespace qzv {

class CPrimitiveHome : public CPrimitiveMoveJ {
public:
  CPrimitiveHome();
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
};

}  // namespace qzv
