#pragma once
// The two pieces a corner transition joins and where it leaves and rejoins them.
// Building a transition cuts its neighbours: seg1 then ends at s1 and seg2
// starts at s2. The neighbours are not owned.
#include "SegmentBase.h"

namespace qzv {

class TransitionBase {
public:
  TransitionBase() = default;
  TransitionBase(SegmentBase* first, SegmentBase* second, double s1, double s2);
  TransitionBase(const TransitionBase&) = default;
  TransitionBase& operator=(const TransitionBase&) = default;
  virtual ~TransitionBase() = default;

  void setS1(double value);
  void setS2(double value);

  // Smoothstep weight of the blend and its first two derivatives.
  static double weight(double u);
  static double weightRate(double u);
  static double weightAcc(double u);

  SegmentBase* seg1 = nullptr;
  SegmentBase* seg2 = nullptr;
  double s1 = 0.0;
  double s2 = 0.0;
};

}  // namespace qzv
