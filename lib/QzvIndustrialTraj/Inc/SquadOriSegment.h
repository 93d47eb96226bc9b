#pragma once
// Squad orientation curve from q0 to q3 with the inner control orientations q1 and q2.
#include "CubicOriSegment.h"

namespace qzv {

class SquadOriSegment : public CubicOriSegment {
public:
  SquadOriSegment(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                  const Eigen::Quaterniond& q3);
  ~SquadOriSegment() override = default;

  void getOriByU(double u, Eigen::Quaterniond* ori, bool truncated) const override;
  // Angular rate with respect to u in the world frame.
  void getVelByU(double u, Eigen::Vector3d* vel, bool truncated) const override;
};

}  // namespace qzv
