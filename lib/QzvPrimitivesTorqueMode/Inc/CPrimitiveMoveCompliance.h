#pragma once
// Compliant linear move: MoveL on an impedance pose task ("PosOriControl", a
// CTaskPosOriImpedance) whose stiffness is the configured one scaled per axis
// ("stiffnessScaling"), with reach tolerances widened as the stiffness drops,
// and a contact-wrench limit: the limit climbs to "maxContactWrench" at 0.1 %
// of the maximum per cycle and drops to m^2 / w on an axis where the observed
// contact wrench w exceeds the maximum m. The task refuses limits below 5 N and
// 2 Nm: a maximum below them fails entry, and a limit lowered by a strong
// contact is held at that floor, so the other axes' limits still take effect.
// Registered as "MoveCompliance", "MoveImpedanceCtrlPosSoft",
// "MoveImpedanceCtrlPosStiff" and "MoveImpedanceCtrlOrientation".
#include <Eigen/Core>

#include "CPrimitiveMoveL.h"
#include "CTaskPosOriImpedance.h"

namespace qzv {

class CPrimitiveMoveCompliance : public CPrimitiveMoveL {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  /// Lowest limits the impedance task accepts: forces (N), then moments (Nm).
  static constexpr double k_minContactForce = 5.0;
  static constexpr double k_minContactMoment = 2.0;

  CPrimitiveMoveCompliance();
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  /// One cycle of the limit update for the observed contact wrench (magnitudes per axis).
  void updateContactLimit(const Vector6d& observed);

  Vector6d m_nominalStiffness = Vector6d::Ones();
  Vector6d m_stiffnessScaling = Vector6d::Ones();
  bool m_enableMaxContactWrench = true;
  Vector6d m_maxContactWrench = Vector6d::Ones();
  Vector6d m_contactWrenchLimit = Vector6d::Zero();
  Eigen::VectorXd m_kv, m_ki, m_kp;  // gain work vectors
};

}  // namespace qzv
