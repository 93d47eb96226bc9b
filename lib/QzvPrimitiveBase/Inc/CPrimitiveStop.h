#pragma once
// Brings the arm to rest when a running primitive is stopped. With a
// deceleration primitive (the leaving primitive's getDecelPt) it drives that
// primitive's deceleration hooks until that primitive asks for the joint hold
// (decelNeedsJointHold); without one, or from then on, it decelerates by itself in the
// CMD_CTRL_DECELERATION mode, its stop tasks (CTaskStop) holding the joints where the arm
// is at that moment, so that a weight the model does not know is held too. The stop ends when
// every joint has stayed slower than the arm's rest speed for its count of arm states
// in a row (the held rule of JointRestWatch, as the program's end judges rest), or after
// 0.7 s at the latest.
#include "CPrimitiveBase.h"

namespace qzv {

/// Above this joint speed (3 deg/s on any joint) a stop request decelerates
/// through the stop primitive; at or below it the arm goes straight to Hold.
inline constexpr double k_stopOrHoldJntVel = 0.05235987755982989;
/// True when the stop primitive is needed: some measured joint speed exceeds 3 deg/s.
bool needsDeceleration(const QzvSensorData& sensor);

class CPrimitiveStop : public CPrimitiveBase {
public:
  /// Time limit of a stop, s of elapsed time.
  static constexpr double k_maxStopTime = 0.7;

  CPrimitiveStop();
  ~CPrimitiveStop() override = default;

  /// Written by the owner immediately before enter: the leaving primitive's
  /// deceleration primitive, or null for the default deceleration.
  void setDecelPt(CPrimitiveBase* decelPt) { m_decelPt = decelPt; }
  CPrimitiveBase* decelPt() const { return m_decelPt; }

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;

  // The stop's own (default) deceleration.
  QzvSt decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelExecute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelCheckTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt decelExit(const QzvStateSet& states, QzvCmdSet* cmds) override;

private:
  /// The stop's tasks hold the joints where they are (with a deceleration primitive, the
  /// stop's own tasks and control mode take over the controller first).
  [[nodiscard]] QzvSt holdHere();

  CPrimitiveBase* m_decelPt = nullptr;  // not owned
  bool m_heldAfterDecel = false;        // the deceleration primitive's motion stopped: the stop holds
};

}  // namespace qzv
