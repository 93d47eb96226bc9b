/*
 * Turns along a squad curve between q0 and q3, shaped by q1 and q2, and takes as its length the
 * angle turned, found by integrating the angular speed over the whole curve.
 */
#include "SquadOriSegment.h"

#include "QzvMathDefs.h"

namespace qzv {

SquadOriSegment::SquadOriSegment(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b,
                                 const Eigen::Quaterniond& c, const Eigen::Quaterniond& d)
    : CubicOriSegment(a, b, c, d) {
  double sum = 0.0;
  Eigen::Vector3d w;
  for (std::size_t k = 0; k < k_x.size(); ++k) {
    // The nodes are shifted from -1 to 1 onto 0 to 1, hence the factor 0.5 on the sum below.
    // Within this constructor the call reaches this class's own getVelByU.
    getVelByU(0.5 * k_x[k] + 0.5, &w, false);
    sum += k_w[k] * w.norm();
  }
  length = 0.5 * sum;
  type = 8;
}

void SquadOriSegment::getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const {
  if (ori) *ori = _SquadQuaternion(q0, q3, q1, q2, mapU(u, truncated));
}

// Gives the angular velocity per unit of the mapped parameter w; the width of a truncated range is
// not multiplied in.
void SquadOriSegment::getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const {
  if (!vel) return;
  const double w = mapU(u, truncated);
  const Eigen::Quaterniond q = _SquadQuaternion(q0, q3, q1, q2, w);
  const Eigen::Quaterniond qd = _SquadFirstDerivative(q0, q3, q1, q2, w);
  *vel = 2.0 * (qd * q.conjugate()).vec();
}

}  // namespace qzv
