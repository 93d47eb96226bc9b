#pragma once
// MoveL: MoveLine with one speed, one acceleration and one corner blend level
// for the whole move, to one "target" through optional "waypoints", always
// ending exactly at the target. Base of MoveCam.
#include "CPrimitiveMoveLine.h"

namespace qzv {

/// The single-target inputs of MoveL ("target", "maxVel", "maxRotVel", "maxAcc",
/// "maxRotAcc", "targetTolLevel", "blendRadiusLevel") as the move read them; MoveL
/// and MoveLESA hold them.
struct MoveLSingleTarget {
  /// Reads the inputs of `pt` into these members and turns them into the line
  /// move's lists: the target appended to the waypoints, one entry per segment,
  /// jerk 100 x acceleration, the target's blend level 0, no pauses.
  [[nodiscard]] QzvSt readSingleTargetInputs(CPrimitiveMoveLine& pt);

  QzvCoordinate m_target;
  double m_maxVelScalar = 0.0;
  double m_maxAccScalar = 0.0;
  double m_maxRotVelScalar = 0.0;
  double m_maxRotAccScalar = 0.0;
  unsigned m_blendLevelScalar = 0;
};

class CPrimitiveMoveL : public CPrimitiveMoveLine, public MoveLSingleTarget {
public:
  CPrimitiveMoveL();
  QzvSt updateInputParams() override;
};

}  // namespace qzv
