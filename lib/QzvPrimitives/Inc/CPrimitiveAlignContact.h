#pragma once
// Align-on-contact: moves along one TCP axis through free space until the
// hybrid motion/force task detects contact, then presses with a target force
// along it while the chosen other axes give way to the contact forces and
// moments (dead band, speed limit) until the tool settles; "alignContacted"
// reports more than 50 settled cycles.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskHybridCtrl;

class CPrimitiveAlignContact : public CPrimitiveBase {
public:
  CPrimitiveAlignContact();
  /// Also sets the filter up once, so that its set-up at entry reuses its storage.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt posAlignment(const QzvStateSet& states);
  QzvSt oriAlignment(const QzvStateSet& states);

  Eigen::Vector3i m_contactDir = Eigen::Vector3i::Zero();
  double m_targetForce = 0.0;
  double m_freeSpaceVel = 0.0;
  double m_alignVelScale = 1.0;
  QzvFrame m_targetPose;
  QzvFrame m_startPose;
  CTaskHybridCtrl* m_hybridTask = nullptr;
  Eigen::Matrix<int, 6, 1> m_alignDir = Eigen::Matrix<int, 6, 1>::Zero();
  Eigen::Matrix<int, 6, 1> m_forceSelection = Eigen::Matrix<int, 6, 1>::Zero();
  Eigen::Matrix<double, 6, 1> m_targetWrench = Eigen::Matrix<double, 6, 1>::Zero();
  Eigen::Vector3d m_forceDeadband = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_momentDeadband = Eigen::Vector3d::Zero();
  bool m_alignContacted = false;
  int m_settleCounter = 0;
  bool m_aligning = false;
  LpfButterworth<double> m_freeSpaceVelFilter;
};

}  // namespace qzv
