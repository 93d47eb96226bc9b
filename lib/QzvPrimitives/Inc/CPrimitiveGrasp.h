#pragma once
// Grasp: sends the flange gripper a target width, force and speed at entry and
// waits until the gripper reports that it stopped at the force or the width,
// while the posture task holds the arm. Base of the compliant and contact grips.
#include <string>

#include "CPrimitiveBase.h"

namespace qzv {

class CTaskPosture;

class CPrimitiveGrasp : public CPrimitiveBase {
public:
  CPrimitiveGrasp();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  double m_targetWidth = 0.0;
  double m_targetVel = 0.0;
  double m_targetForce = 0.0;
  bool m_waitForComplete = true;
  std::string m_gripperName;
  double m_curWidth = 0.0;
  bool m_reachedForce = false;
  bool m_reachedWidth = false;
  bool m_isMoving = false;
  bool m_done = false;

  /// Time after entry during which the gripper's reports are ignored, s.
  static constexpr double k_startupTime = 0.1;
};

}  // namespace qzv
