#pragma once
// PolishStiffILC: PolishStiff that learns, from run to run, a feed-forward correction of
// its force control with the iterative learning controller on the learning
// unified impedance task "UnifiedControl" (the run is CPrimitivePolishIlcOn's).
#include "CPrimitivePolishIlcOn.h"

namespace qzv {

class CPrimitivePolishStiffILC : public CPrimitivePolishIlcOn<CPrimitivePolishStiff, ILCBase> {
public:
  CPrimitivePolishStiffILC();
};

}  // namespace qzv
