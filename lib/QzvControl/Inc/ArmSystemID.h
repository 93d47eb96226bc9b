#pragma once
// Excitation of the arm for system identification: a per-joint signal that is
// added to, or replaces, one commanded quantity of the actuator record after the
// controller has computed it.
#include <vector>

#include <Eigen/Core>

#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr SignalInjectionType SIT_UNKNOWN = SignalInjectionType::UNKNOWN;

class ArmSystemID {
public:
  virtual ~ArmSystemID() = default;

  /// Selects the excited quantity; SIT_UNKNOWN is refused and nothing is stored.
  QzvSt setSignalInjectionType(SignalInjectionType type);
  /// Applies the signal to the selected quantity of the record.
  QzvSt injectExcitationSignal(QzvActuatorData* act) const;

  bool m_injectionEnabled = false;
  SignalInjectionType m_injectionType = SignalInjectionType::UNKNOWN;
  Eigen::VectorXd m_injectionSignal;        // per joint, unit of the excited quantity
  std::vector<bool> m_injectionReplace;     // per joint: true replaces, false adds
};

}  // namespace qzv
