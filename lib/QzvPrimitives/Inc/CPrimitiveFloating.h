#pragma once
// Joint-space hand guiding. Both primitives hand the motion to a joint-space
// task named "JointAdmit", choose where the hold position starts, widen each
// joint's torque dead band by what a wrong payload mass would cause at the
// current posture, and apply the operator's per-joint switches every cycle.
//  - CPrimitiveFloating ("floating"): joint admittance (CTaskJntAdmit) with an
//    optional Cartesian tube workspace.
//  - CPrimitiveFloatingSoft ("floatingSoft"): joint floating (CTaskJntFloating),
//    default switches from an input, softened for heavy tools.
// execute allocates nothing.
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskJntAdmit.h"
#include "CTaskJntFloating.h"

namespace qzv {

class CPrimitiveFloating : public CPrimitiveBase {
public:
  CPrimitiveFloating();
  ~CPrimitiveFloating() override = default;

  /// Also sizes the work storage for the arm's joints, so that no entry allocates.
  void reserveEntryStorage(Eigen::Index dofs) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt checkJntSwitch(const QzvStateSet& states);
  QzvSt setJointAdmitSwitch(const Eigen::VectorXi& sw);
  QzvSt adjustJntTrqDeadband();

  double m_loadWeightError = 0.0;  // kg
  double m_innerR = 0.0;
  double m_outerR = 0.0;
  double m_wsHeight = 0.0;
  QzvFrame m_wsFrame;
  bool m_enableWS = true;
  CTaskJntAdmit* m_taskJntAdmit = nullptr;

private:
  Eigen::VectorXi m_switchWork;  // sized at init, set at entry
  Eigen::MatrixXd m_jacBuf;      // 6 x n, sized at init, cleared at entry
};

class CPrimitiveFloatingSoft : public CPrimitiveBase {
public:
  CPrimitiveFloatingSoft();
  ~CPrimitiveFloatingSoft() override = default;

  /// Also sizes the hold position and the work storage for the arm's joints, so that no entry allocates.
  void reserveEntryStorage(Eigen::Index dofs) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt checkJntSwitch(const QzvStateSet& states);
  QzvSt setJointAdmitSwitch(const std::vector<bool>& sw);
  QzvSt adjustJntTrqDeadband();
  /// Admittance gain scale for a tool of the given mass on an arm of the given payload.
  static double gainScaleForTool(double toolMass, double payload);

  double m_loadWeightError = 0.0;  // kg
  CTaskJntFloating* m_taskJntFloating = nullptr;
  Eigen::VectorXd m_holdJntPos;  // kept between entries
  bool m_holdKnown = false;       // m_holdJntPos is the hold of an earlier entry
  std::vector<bool> m_jntSwitch;

private:
  Eigen::MatrixXd m_jacBuf;
};

}  // namespace qzv
