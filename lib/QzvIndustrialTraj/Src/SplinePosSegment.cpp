#include "SplinePosSegment.h"

#include <algorithm>
#include <cmath>

namespace qzv {

void SplinePosSegment::getPosByLength(double arcLength, Eigen::Vector3d* pos, double* u, bool truncated) {
  const double w = getUByLength(arcLength, truncated);
  getPosByU(w, pos, truncated);
  if (u) *u = w;
}

double SplinePosSegment::searchU(double startU, double, double arcLength) {
  if (!searchStarted) {
    currentU = startU;
    searchStarted = true;
  }
  Eigen::Vector3d v, a;
  getVelByU(currentU, &v, false);
  getAccByU(currentU, &a, false);
  const double ds = arcLength - lastLength;
  lastLength = arcLength;
  const double speed2 = v.squaredNorm();
  // Where the curve does not move with u (a cusp of the parameterisation) the
  // Taylor step is undefined: the parameter stays where it is.
  if (!(speed2 > 1e-24)) return currentU;
  const double speed = std::sqrt(speed2);
  currentU = currentU + ds / speed - ds * ds * (0.5 * v.dot(a)) / (speed2 * speed2);
  return currentU;
}

double SplinePosSegment::getUByLength(double arcLength, bool truncated) {
  double r = searchU(uStart, uEnd, arcLength);
  if (truncated) {
    if (std::fabs(uEnd - uStart) > 1e-9) {
      r = (r - uStart) / (uEnd - uStart);
    } else {
      r = 0.0;
    }
  }
  return std::clamp(r, 0.0, 1.0);
}

}  // namespace qzv
