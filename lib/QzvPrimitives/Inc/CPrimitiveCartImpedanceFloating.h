#pragma once
// Hand guiding on a Cartesian impedance task ("PosOriControl", a
// CTaskPosOriImpedanceFloating): while the operator pushes, the impedance goal
// follows the TCP along the floating axes of a floating frame with lowered
// stiffness and damping, which rise smoothly again once the push has ended.
// Singular directions are locked; optional joint floating lets the null-space
// posture follow pushes on single joints. Also the base of the SDK wrench
// primitive, hence the protected-style public members. execute allocates
// nothing.
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOriImpedanceFloating.h"
#include "CTaskPostureBlending.h"

namespace qzv {

/// Switches the debug print of the Cartesian impedance floating primitive; nothing sets it.
inline bool k_debugInfoFlag = false;

class CPrimitiveCartImpedanceFloating : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;
  using Vector7d = Eigen::Matrix<double, 7, 1>;

  CPrimitiveCartImpedanceFloating();
  /// Also sizes the Jacobian work storage for the arm's joints, so that no entry allocates.
  void reserveEntryStorage(Eigen::Index dofs) override;
  ~CPrimitiveCartImpedanceFloating() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  virtual QzvSt generateLinearMotionCmd(const QzvStateSet& states);
  virtual QzvSt generateAngularMotionCmd(const QzvStateSet& states);
  virtual QzvSt updateSingularityAvoidance(const QzvStateSet& states);
  virtual QzvSt printDebugInfo() const;

  QzvSt updateFloatingFrame(const QzvStateSet& states);
  QzvSt checkFloatingAxis(const QzvStateSet& states);
  bool isTrqInDeadBand() const;

  CTaskPosOriImpedanceFloating* m_taskPosOri = nullptr;
  CTaskPostureBlending* m_taskPosture = nullptr;
  double m_maxVel = 0.0;
  double m_maxRotVel = 0.0;
  Vector6i m_floatingAxis = Vector6i::Zero();
  double m_forceDeadband = 0.0;
  double m_momentDeadband = 0.0;
  QzvFrame m_goalPose;
  QzvFrame m_goalPoseInFloatingFrame;
  QzvFrame m_floatingFrame;
  std::string m_floatingFrameName;
  QzvFrame m_tcpPose;
  Vector6d m_tcpVel = Vector6d::Zero();
  double m_forceNorm = 0.0;
  double m_momentNorm = 0.0;
  Vector6d m_extWrench = Vector6d::Zero();
  bool m_enableJointFloating = false;
  Vector7d m_jntTorqueExtAbs = Vector7d::Zero();
  Vector7d m_jntTorqueDeadBand = Vector7d::Zero();
  Vector6d m_feedforwardWrench = Vector6d::Zero();
  Vector6d m_kpScale = Vector6d::Ones();
  Vector6d m_kvScale = Vector6d::Ones();
  Vector6d m_kpFloatingScale = Vector6d::Ones();
  Vector6d m_kvFloatingScale = Vector6d::Ones();
  double m_forceDeadbandTimer = 0.0;
  double m_momentDeadbandTimer = 0.0;
  double m_forceDeadbandTimeThreshold = 0.0;
  double m_momentDeadbandTimeThreshold = 0.0;
  Vector6d m_manipulability = Vector6d::Zero();
  bool m_posSingular = false;
  bool m_oriSingular = false;
  std::int32_t m_cycleCount = 0;
  bool m_motionEnabled = true;
  double m_posSingularThresh = 0.0;
  double m_oriSingularThresh = 0.0;

protected:
  Eigen::MatrixXd m_jacBuf;  // 6 x n, sized at init, cleared at entry
  int m_tcpLinkId = -1;
};

}  // namespace qzv
