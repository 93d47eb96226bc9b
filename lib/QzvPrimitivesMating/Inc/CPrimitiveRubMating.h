#pragma once
// RubMating: while pressing, the TCP turns back and forth about "matingDir"
// (TCP axes at entry) by "matingRange" degrees at up to "maxMatingVel" deg/s.
#include "CPrimitiveMatingBase.h"

namespace qzv {

class CPrimitiveRubMating : public CPrimitiveMatingBase {
public:
  CPrimitiveRubMating();
  ~CPrimitiveRubMating() override;
  QzvSt updateTargetPose(double s, double sd, double sdd) override;

protected:
  QzvSt buildStrokes(StrokeSlot& slot, bool manualMode) override;
};

}  // namespace qzv
