#pragma once
// COPAdmit (also registered as COPAdmitGainCap): strokes a tool pressed flat
// on a surface back and forth along "velDirInWorkFrame" (TCP axes) with a
// trapezoidal speed, while the centre-of-pressure admittance task
// "COPAdmitControl" holds the contact wrench and the centre of pressure at
// their goals. When the TCP turns faster than 2 deg/s for more than 0.1 s the
// force/motion ratio falls by 0.001 per cycle towards 0; it is back at 1 as
// soon as the turning slows. Needs the wrist force sensor.
#include "CPrimitiveCopAdmitBase.h"

namespace qzv {

class CPrimitiveCOPAdmit : public CPrimitiveCopAdmitBase {
public:
  static constexpr double k_turnThreshold = 0.0349066;  // rad/s
  static constexpr double k_turnTime = 0.1;             // s
  static constexpr double k_ratioStep = 0.001;

  CPrimitiveCOPAdmit();
  ~CPrimitiveCOPAdmit() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  Eigen::Vector3d m_desiredPos = Eigen::Vector3d::Zero();
  Vector6d m_twist = Vector6d::Zero();
  Eigen::Vector3d m_angVel = Eigen::Vector3d::Zero();
  double m_fmRatio = 1.0;
  double m_turnClock = 0.0;
};

}  // namespace qzv
