#pragma once
// What COPAdmit and PolishEdge share: the inputs of a stroke under the
// centre-of-pressure admittance task "COPAdmitControl" (force and
// centre-of-pressure axes, stroke direction, goal wrench and centre of
// pressure, trapezoidal speed), the entry checks, the set-up of that task and
// of "PostureControl" at entry.
#include "CPrimitiveBase.h"
#include "CTaskCOPAdmit.h"
#include "ExcitationSignal.h"
#include "LpfButterworth.h"

namespace qzv {

class CPrimitiveCopAdmitBase : public CPrimitiveBase {
public:
  CTaskUnifiedMotionForce::Vector6i m_forceAxis = CTaskUnifiedMotionForce::Vector6i::Zero();
  CTaskUnifiedMotionForce::Vector6i m_copAxis = CTaskUnifiedMotionForce::Vector6i::Zero();
  Eigen::Vector3d m_velDir = Eigen::Vector3d::Zero();
  Vector6d m_goalWrench = Vector6d::Zero();
  Eigen::Vector3d m_goalCop = Eigen::Vector3d::Zero();
  double m_trapezoidHeight = 0.0, m_trapezoidSlope = 0.0, m_trapezoidPeriod = 0.0;
  QzvFrame m_startPose;
  QzvFrame m_curPose;
  CTaskCOPAdmit* m_task = nullptr;

  /// Sizes the filter once, so that an entry only restarts it.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;

protected:
  /// Reads the stroke inputs ("enableWorkFrame" too when `enableWorkFrame` is given), sets up the
  /// speed signal and the 10 Hz first-order filter.
  [[nodiscard]] QzvSt readCopInputs(bool* enableWorkFrame);
  /// Fails without the wrist force sensor, then enters as every primitive.
  [[nodiscard]] QzvSt enterWithForceSensor(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Finds "COPAdmitControl" and sets it up from m_startPose, the inputs and `workFrameToTcp`.
  [[nodiscard]] QzvSt configureCopTask(const QzvFrame& workFrameToTcp);
  /// "PostureControl" holds the measured joint positions, without its speed limit.
  [[nodiscard]] QzvSt holdPosture(const QzvStateSet& states);

  LpfButterworth<Eigen::Vector3d> m_filter;
  TrapezoidSignal m_signal;
};

}  // namespace qzv
