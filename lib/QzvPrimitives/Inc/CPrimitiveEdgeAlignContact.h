#pragma once
// Edge alignment: presses a tool edge against a surface along one TCP axis
// (hybrid motion/force task) and turns it slowly about a second TCP axis,
// watching how far the TCP advances along the pressing direction. A fall-back
// of the advance reverses the turn; once the advance has grown and fallen
// back, the tool is aligned when the advance is within the depth that 1 deg
// of tilt gives over half the edge length.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskHybridCtrl;

inline constexpr double k_maxCompliantW = 0.17453292519943295;   // rad/s, 10 deg/s
inline constexpr double k_oriAlignTol = 0.017453292519943295;    // rad, 1 deg
inline constexpr double k_checkPtAngThres = 0.08726646259971647;  // rad, 5 deg

class CPrimitiveEdgeAlignContact : public CPrimitiveBase {
public:
  CPrimitiveEdgeAlignContact();
  /// Also sets the filter up once, so that its set-up at entry reuses its storage.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt oriAlignment(const QzvStateSet& states);

  Eigen::Vector3i m_contactDir = Eigen::Vector3i::Zero();
  double m_targetForce = 0.0;
  QzvFrame m_targetPose;
  CTaskHybridCtrl* m_hybridTask = nullptr;
  double m_halfEdgeLength = 0.0;
  Eigen::Vector3d m_alignAxis = Eigen::Vector3d::Zero();
  double m_alignVelScale = 1.0;
  bool m_alignContacted = false;
  LpfButterworth<double> m_velFilter;
  bool m_progress = false;
  bool m_edgeFound = false;
  bool m_reversedWithoutProgress = false;
  bool m_checkPtSet = false;
  QzvFrame m_checkPtPose;
  double m_maxAdvance = 0.0;
  double m_turnedAngle = 0.0;
  double m_depthTol = 0.0;

  static constexpr double k_holdTime = 0.15;  // s
};

}  // namespace qzv
