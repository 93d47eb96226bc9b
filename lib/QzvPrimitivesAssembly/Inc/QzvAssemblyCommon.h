#pragma once
// Small helpers shared by the assembly primitives: typed task look-up, the
// manual-state test, principal-axis names and the rotation about a unit axis.
#include <cmath>
#include <string>
#include <string_view>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "CPrimitiveBase.h"
#include "QzvNameTables.h"

namespace qzv::assembly {

inline constexpr double k_deg2rad = 0.017453292519943295;
inline constexpr double k_rad2deg = 57.29577951308232;
inline constexpr double k_cycle = 0.001;  // s per control cycle

/// The control task of that name as class T, or null when it is missing or of another class.
template <class T>
T* findTask(const PtCtrl& ctrl, std::string_view name) {
  return dynamic_cast<T*>(ctrl.getControlTask(name));
}

/// STOPPED_MANUAL, WORKING_MANUAL_EXECUTE, FREEDRIVE_MANUAL or RECOVERY.
inline bool isManualState(const QzvStateSet& states) {
  if (states.m_systemState == nullptr) return false;
  const SystemState s = *states.m_systemState;
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}

/// True while a plan runs step by step.
inline bool isSteppingMode(const QzvStateSet& states) {
  return states.m_steppingMode != nullptr && *states.m_steppingMode;
}

/// The unit TCP axis named "X", "-X", "Y", "-Y", "Z" or "-Z" (case matters); false otherwise.
inline bool principalAxisOf(const std::string& text, Eigen::Vector3d& axis) {
  axis.setZero();
  if (text == "X") axis[0] = 1.0;
  else if (text == "-X") axis[0] = -1.0;
  else if (text == "Y") axis[1] = 1.0;
  else if (text == "-Y") axis[1] = -1.0;
  else if (text == "Z") axis[2] = 1.0;
  else if (text == "-Z") axis[2] = -1.0;
  else return false;
  return true;
}

/// Rotation by angle (rad) about the unit axis; identity for a zero axis.
inline Eigen::Matrix3d axisRotation(const Eigen::Vector3d& axis, double angle) {
  const double n = axis.norm();
  if (n == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, axis / n).toRotationMatrix();
}

inline double signOf(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

}  // namespace qzv::assembly
