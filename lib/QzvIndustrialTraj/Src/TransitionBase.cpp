/*
 * Ties a blend to its two pieces, keeping uEnd of the first and uStart of the second equal to s1
 * and s2.
 */
#include "TransitionBase.h"

namespace qzv {

TransitionBase::TransitionBase(SegmentBase* first, SegmentBase* second, double a, double b)
    : seg1(first), seg2(second), s1(a), s2(b) {
  if (seg1) seg1->uEnd = s1;
  if (seg2) seg2->uStart = s2;
}

void TransitionBase::setS1(double value) {
  s1 = value;
  if (seg1) seg1->uEnd = value;
}

void TransitionBase::setS2(double value) {
  s2 = value;
  if (seg2) seg2->uStart = value;
}

// Rises from 0 through 0.5 at the middle to 1, with zero rate and acceleration at both ends.
double TransitionBase::weight(double u) { return u * u * u * (10.0 - 15.0 * u + 6.0 * u * u); }
double TransitionBase::weightRate(double u) { return u * u * (30.0 - 60.0 * u + 30.0 * u * u); }
double TransitionBase::weightAcc(double u) { return u * (60.0 - 180.0 * u + 120.0 * u * u); }

}  // namespace qzv
