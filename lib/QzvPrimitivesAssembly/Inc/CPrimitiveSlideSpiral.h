#pragma once
// SlideSpiral: the sliding search along an Archimedean spiral centred on the
// TCP position at entry, in the plane across the contact axis. Sweeps alternate
// outwards (radius 0 to "radius") and inwards, the n-th sweep making n turns
// in n * timeFactor * 360 control cycles; n starts at "startDensity".
#include <cstdint>

#include "CPrimitiveSlideBase.h"

namespace qzv {

class CPrimitiveSlideSpiral : public CPrimitiveSlideBase {
public:
  CPrimitiveSlideSpiral();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// One step of the spiral: sets X and Y (or starts a sweep).
  QzvSt updateGeometry() override;

  double m_theta = 0.0;  // degrees within the sweep
  double m_r = 0.0;      // m
  double m_radius = 0.0;  // m, input "radius"
  std::int32_t m_startParity = 0;
};

}  // namespace qzv
