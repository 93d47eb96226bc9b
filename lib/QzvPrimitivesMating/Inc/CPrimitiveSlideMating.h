#pragma once
// SlideMating: while pressing, the TCP slides back and forth by "matingRange"
// metres along "matingDir" projected into the plane across the force direction
// (not normalised again: a tilted direction shortens the stroke).
#include "CPrimitiveMatingBase.h"

namespace qzv {

class CPrimitiveSlideMating : public CPrimitiveMatingBase {
public:
  CPrimitiveSlideMating();
  ~CPrimitiveSlideMating() override;
  QzvSt updateTargetPose(double s, double sd, double sdd) override;

protected:
  QzvSt buildStrokes(StrokeSlot& slot, bool manualMode) override;
};

}  // namespace qzv
