#pragma once
// The commanded TCP quantities of the cycle: what the running primitive
// commands at the TCP. The primitives write it through the command set; the
// robot comm object publishes it for the operator.
#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

struct QzvCartCmdData {
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  Vector6d tcpWrench = Vector6d::Zero();  // N, Nm
  QzvFrame tcpPose;                       // world
  Vector6d tcpVel = Vector6d::Zero();     // linear first
  Vector6d tcpAcc = Vector6d::Zero();
  bool useSpecifiedFrame = false;
  QzvFrame forceControlFrame;
};

}  // namespace qzv
