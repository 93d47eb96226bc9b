#pragma once
// Touch: approaches along a direction with a speed ramp until the contact
// force exceeds a threshold, dwells at the touch point while recording the
// measured pose, then retreats until it is a given distance from that point.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskPosOriImpedance;

class CPrimitiveTouch : public CPrimitiveBase {
public:
  CPrimitiveTouch();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Sets touched (latched) when the contact force norm exceeds the threshold.
  QzvSt computeContactForce(const QzvStateSet& states);

  CTaskPosOriImpedance* m_impTask = nullptr;
  QzvFrame m_invToolTrans;
  double m_contactVel = 0.0;
  double m_curVel = 0.0;
  Eigen::Vector3d m_movingDir = Eigen::Vector3d::Zero();
  double m_touchTime = 0.0;
  double m_touchTimer = 0.0;
  double m_retractDis = 0.0;
  double m_maxContactForce = 0.0;
  bool m_touched = false;
  bool m_retreating = false;
  QzvFrame m_touchPose;
  QzvFrame m_targetPose;
  QzvFrame m_startPose;
  bool m_sensorInstalled = false;
};

}  // namespace qzv
