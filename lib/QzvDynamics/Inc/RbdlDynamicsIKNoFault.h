#pragma once
// The "rbdl" robot model whose IK reports an unsolved target through a flag.
#include "RbdlDynamics.h"

namespace qzv {

class RbdlDynamicsIKNoFault : public RbdlDynamics {
public:
  /// q receives the last iterate; solved tells whether the target was reached.
  /// QZV_OK unless the end link has no body.
  virtual QzvSt solveLevenbergMarquandIKNoFault(const Eigen::VectorXd& qInit, const QzvFrame& target, IKType type,
                                                Eigen::VectorXd& q, bool& solved, bool logFailure) const;
};

}  // namespace qzv
