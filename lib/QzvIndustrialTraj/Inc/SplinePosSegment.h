#pragma once
// Arc-length search shared by the curved position pieces. The curves have no
// closed-form inverse of their arc length, so `getUByLength` advances the
// parameter found by the previous call with a second-order Taylor step. It
// answers correctly for one forward pass of increasing arc lengths from 0.
#include "SegmentBase.h"

namespace qzv {

class SplinePosSegment : public SegmentBase {
public:
  SplinePosSegment() = default;
  SplinePosSegment(const SplinePosSegment&) = default;
  SplinePosSegment& operator=(const SplinePosSegment&) = default;
  ~SplinePosSegment() override = default;

  void getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) override;
  double getUByLength(double arcLength, bool truncated) override;
  // One search step toward the parameter at the given arc length; the start
  // parameter is used by the first call only, the end parameter not at all.
  double searchU(double startU, double endU, double arcLength);

  double currentU = 0.0;
  bool searchStarted = false;
  double lastLength = 0.0;
};

}  // namespace qzv
