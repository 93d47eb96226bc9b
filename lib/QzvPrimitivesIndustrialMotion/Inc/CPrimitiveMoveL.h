#pragma once
// MoveL: MoveLine with one speed, one acceleration and one corner blend level
// for the whole move, to one "target" through optional "waypoints", always
// ending exactly at the target. Base of MoveCam.
#include "CPrimitiveMoveLine.h"

namespace qzv {

class CPrimitiveMoveL : public CPrimitiveMoveLine {
public:
  CPrimitiveMoveL();
  QzvSt updateInputParams() override;

  QzvCoordinate m_target;
  double m_maxVelScalar = 0.0;
  double m_maxAccScalar = 0.0;
  double m_maxRotVelScalar = 0.0;
  double m_maxRotAccScalar = 0.0;
  unsigned m_blendLevelScalar = 0;
};

}  // namespace qzv
