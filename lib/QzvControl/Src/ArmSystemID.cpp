/*
 * Adds a prepared excitation signal to one joint command vector of an actuator record, or puts it
 * in place of the command. The injection type is checked and stored first; a later injection uses
 * it to pick the position, velocity or torque vector, while the two reference types leave the
 * record untouched.
 */
#include "ArmSystemID.h"

namespace qzv {

QzvSt ArmSystemID::setSignalInjectionType(SignalInjectionType type) {
  const auto v = static_cast<std::int32_t>(type);
  // A rejected type leaves the stored one as it was.
  if (type == SIT_UNKNOWN || v < 0 || v >= static_cast<std::int32_t>(SignalInjectionTypeName.size())) {
    return _QZV_ERROR(QZV_FAULT, "signal injection type {:d} is not a valid excitation target", v);
  }
  m_injectionType = type;
  return QZV_OK;
}

QzvSt ArmSystemID::injectExcitationSignal(QzvActuatorData* act) const {
  Eigen::VectorXd* target = nullptr;
  switch (m_injectionType) {
    case SignalInjectionType::REF_JOINTPOSITION:
    case SignalInjectionType::REF_JOINTVELOCITY:
      return QZV_OK;  // applied by the primitive to its own reference
    case SignalInjectionType::CMD_JOINTPOSITION:
      if (act) target = &act->desired_joint_positions;
      break;
    case SignalInjectionType::CMD_JOINTVELOCITY:
      if (act) target = &act->desired_joint_velocities;
      break;
    case SignalInjectionType::CMD_JOINTTORQUE:
      if (act) target = &act->joint_torque_cmd;
      break;
    default:
      return _QZV_ERROR(QZV_FAULT, "invalid signal injection type");
  }
  if (target == nullptr) return _QZV_ERROR(QZV_FAULT, "actuator record is null");
  Eigen::VectorXd& v = *target;
  // Joints without a signal or mask entry are left alone.
  const Eigen::Index n = std::min<Eigen::Index>(
      {v.size(), m_injectionSignal.size(), static_cast<Eigen::Index>(m_injectionReplace.size())});
  for (Eigen::Index i = 0; i < n; ++i) {
    // With a command of 5 and a signal of 0.5, a joint marked for replacement gets 0.5 and an
    // unmarked one 5.5.
    if (m_injectionReplace[i]) {
      v[i] = m_injectionSignal[i];
    } else {
      v[i] += m_injectionSignal[i];
    }
  }
  return QZV_OK;
}

}  // namespace qzv
