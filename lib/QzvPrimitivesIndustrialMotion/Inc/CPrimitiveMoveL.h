#pragma once
// MoveL: MoveLine with one speed, one acceleration and one corner blend level
// for the whole move, to one "target" through optional "waypoints", always
// ending exactly at the target. Base of MoveCam.
#include "CPrimitiveMoveLine.h"

namespace qzv {

/// The single-target inputs of MoveL ("target", "maxVel", "maxRotVel", "maxAcc",
/// "maxRotAcc", "targetTolLevel", "blendRadiusLevel") turned into the line
/// move's lists: the target appended to the waypoints, one entry per segment,
/// jerk 100 x acceleration, the target's blend level 0, no pauses.
struct MoveLScalars {
  QzvCoordinate target;
  double maxVel = 0.0, maxAcc = 0.0, maxRotVel = 0.0, maxRotAcc = 0.0;
  unsigned blendLevel = 0;
};
[[nodiscard]] QzvSt readSingleTargetInputs(CPrimitiveMoveLine& pt, MoveLScalars* out);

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
