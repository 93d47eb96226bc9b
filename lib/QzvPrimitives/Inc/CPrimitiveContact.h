#pragma once
// Contact: moves the TCP in a straight line along a direction until the
// contact force exceeds a threshold. The speed ramps up at 0.2 m/s^2 to the
// search speed and drops to a fine approach speed once the first light
// contact (any base-axis force component above 1.5 N) is felt.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskPosOri;

class CPrimitiveContact : public CPrimitiveBase {
public:
  CPrimitiveContact();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Updates the contact force magnitude and the latched contact-detected flag.
  QzvSt computeContactForce(const QzvStateSet& states);
  /// Speed of the current cycle, m/s.
  double currentSpeed() const;

  QzvFrame m_invToolTrans;
  double m_contactVel = 0.0;
  double m_fineContactVel = 0.0;
  double m_curContactForce = 0.0;
  double m_maxContactForce = 0.0;
  QzvFrame m_targetPose;
  QzvFrame m_startPose;
  Eigen::Vector3d m_movingDir = Eigen::Vector3d::Zero();
  bool m_sensorInstalled = false;
  bool m_contactDetected = false;
  CTaskPosOri* m_posOriTask = nullptr;

  static constexpr double k_detectForce = 1.5;  // N
  static constexpr double k_rampAcc = 0.2;      // m/s^2
};

}  // namespace qzv
