#pragma once
// SlideZigzag: the sliding search back and forth along the search axis over
// "length", with a triangular zigzag of peak-to-peak "height" across it. The
// n-th sweep crosses the length once (odd n forwards, even n backwards) with n
// zigzag periods in n * timeFactor * 360 control cycles; the first sweep starts
// in the middle. n starts at "startDensity".
#include <cstdint>

#include "CPrimitiveSlideBase.h"

namespace qzv {

class CPrimitiveSlideZigzag : public CPrimitiveSlideBase {
public:
  CPrimitiveSlideZigzag();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// One step of the sweep: sets X and Y (the first call of a sweep positions its start).
  QzvSt updateGeometry() override;
  /// v = asin(sin(2 pi u / period)) * height / pi: a triangle wave within +-height/2.
  virtual QzvSt zigzagAdjusted(double& v, const double& u, const double& period, const double& height);

  double m_u = 0.0;       // m, 0 to L
  double m_v = 0.0;       // m
  double m_length = 0.0;  // m, input "length"
  double m_height = 0.0;  // m, input "height"
};

}  // namespace qzv
