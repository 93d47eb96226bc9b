#pragma once
// Grips that let the arm give way while the gripper closes: the compliant grip
// lets chosen TCP axes follow the measured TCP whenever the contact force on
// them exceeds a 0.4 N dead band; the contact grip presses along one TCP axis
// with a set force through the hybrid motion/force task.
#include <Eigen/Core>

#include "CPrimitiveGrasp.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskPosOri;
class CTaskHybridCtrl;

class CPrimitiveCompliantGrip : public CPrimitiveGrasp {
public:
  CPrimitiveCompliantGrip();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// The dead-banded contact force in target axes, on the selected axes only.
  QzvSt computeContactForce(const QzvStateSet& states);

  QzvFrame m_targetPose;
  bool m_sensorInstalled = false;
  Eigen::Vector3d m_axisMask = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_contactForce = Eigen::Vector3d::Zero();
  CTaskPosOri* m_posOriTask = nullptr;
  QzvFrame m_invToolTrans;

  static constexpr double k_deadband = 0.4;  // N
};

class CPrimitiveContactGrip : public CPrimitiveGrasp {
public:
  CPrimitiveContactGrip();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Lets the target follow the measured TCP along the contact axis only.
  QzvSt computeDesiredPose(const QzvStateSet& states);

  CTaskHybridCtrl* m_hybridTask = nullptr;
  Eigen::Vector3d m_contactAxis = Eigen::Vector3d::Zero();
  double m_contactForce = 0.0;
  QzvFrame m_targetPose;
  QzvFrame m_invToolTrans;
};

}  // namespace qzv
