#pragma once
// PolishILC: Polish that learns, from run to run, a feed-forward correction of
// its force control with the iterative learning controller on the learning
// unified impedance task "UnifiedControl" (the run is CPrimitivePolishIlcOn's).
#include "CPrimitivePolishIlcOn.h"

namespace qzv {

class CPrimitivePolishILC : public CPrimitivePolishIlcOn<CPrimitivePolish, ILCImpedance> {
public:
  CPrimitivePolishILC();
};

}  // namespace qzv
