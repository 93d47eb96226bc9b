#pragma once
// Small helpers shared by the contact and force primitives of this library:
// the contact force in base axes, typed task look-up, the entry hold of the
// hybrid contact skills, the approach and workspace inputs, the
// manual-operation test and a few constants.
#include <cmath>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskHybridCtrl.h"
#include "CTaskPostureBlending.h"
#include "QzvNameTables.h"
#include "QzvPtMotionCommon.h"
#include "QzvStatus.h"

namespace qzv::contactpt {

inline constexpr double k_cycle = 0.001;  // s
inline constexpr double k_deg2rad = 0.017453292519943295;

/// The control task of that name as class T, or null when it is missing or of another class.
template <class T>
T* findTask(const PtCtrl& ctrl, std::string_view name) {
  return dynamic_cast<T*>(ctrl.getControlTask(name));
}

/// The end of the entry of the skills on the hybrid motion/force task: the
/// task's goal at the flange pose with its force integrals cleared, and the
/// blending posture task "PostureControl" holding the measured joints `q`.
/// Fails when that posture task is missing.
[[nodiscard]] inline QzvSt holdAtEntry(const PtCtrl& ctrl, CTaskHybridCtrl& task, const QzvFrame& flange,
                                       const Eigen::VectorXd& q) {
  task.setGoalPose(flange);
  task.resetIntegralForce();
  task.m_integralWrench.setZero();
  auto* posture = findTask<CTaskPostureBlending>(ctrl, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = q;
  return QZV_OK;
}

/// The contact force in base axes: the flange force/torque sensor's force turned
/// with the rotation of the model's flange pose when a sensor is installed,
/// otherwise the observer's estimated external force at the TCP. False when the
/// state set or the controller lacks what it needs.
inline bool contactForce(const QzvStateSet& states, const CMultiTaskController* ctl, bool sensorInstalled,
                         Eigen::Vector3d& force) {
  if (states.m_obvStateData == nullptr) return false;
  const QzvObvStateData& obv = *states.m_obvStateData;
  if (sensorInstalled) {
    if (ctl == nullptr || ctl->getDynamics() == nullptr) return false;
    force = ctl->getDynamics()->m_flangePose.m_rot * obv.ext_wrench_a.head<3>();
  } else {
    force = obv.jnt_wrench_b.head<3>();
  }
  return true;
}

/// The approach inputs of the contact skills, read in this order: "contactVel"
/// (m/s), "movingDir" (made a unit vector; in the TCP frame when "coord" is
/// "tcp", then turned into the base frame with the model's TCP pose) and
/// "maxContactForce" (its magnitude, N). Each output is written as it is read.
[[nodiscard]] inline QzvSt readApproachInputs(const ParamSet& in, const CMultiTaskController* ctl, double* contactVel,
                                              Eigen::Vector3d* movingDir, double* maxContactForce) {
  QzvSt st = readInput(in, "contactVel", contactVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3d dir = Eigen::Vector3d::Zero();
  if ((st = readInput(in, "movingDir", &dir)) != QZV_OK) return _QZV_ERROR(st);
  if (dir.squaredNorm() > 0.0) dir.normalize();
  std::string coord;
  if ((st = readInput(in, "coord", &coord)) != QZV_OK) return _QZV_ERROR(st);
  if (coord == "tcp") {
    if (ctl == nullptr || ctl->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
    dir = ctl->getDynamics()->m_tcpPose.m_rot * dir;
  }
  *movingDir = dir;
  double force = 0.0;
  if ((st = readInput(in, "maxContactForce", &force)) != QZV_OK) return _QZV_ERROR(st);
  *maxContactForce = std::fabs(force);
  return QZV_OK;
}

/// The workspace inputs of the floating and admittance modes: the radii "innerR"
/// and "outerR" (m) and the height band "minZ".."maxZ" (m), as a frame at the
/// band's middle and its height. Each output is written as it is read.
[[nodiscard]] inline QzvSt readWorkspaceInputs(const ParamSet& in, double* innerR, double* outerR, QzvFrame* frame,
                                               double* height) {
  QzvSt st = readInput(in, "innerR", innerR);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "outerR", outerR)) != QZV_OK) return _QZV_ERROR(st);
  double minZ = 0.0, maxZ = 0.0;
  if ((st = readInput(in, "minZ", &minZ)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "maxZ", &maxZ)) != QZV_OK) return _QZV_ERROR(st);
  *frame = QzvFrame();
  frame->m_pos = Eigen::Vector3d(0.0, 0.0, (minZ + maxZ) / 2.0);
  *height = maxZ - minZ;
  return QZV_OK;
}

/// The manual operating states in which speeds are kept at the operator's scale.
inline bool isManualState(const QzvStateSet& states) {
  if (states.m_systemState == nullptr) return false;
  const SystemState s = *states.m_systemState;
  return s == SystemState::STOPPED_MANUAL || s == SystemState::WORKING_MANUAL_EXECUTE ||
         s == SystemState::FREEDRIVE_MANUAL || s == SystemState::RECOVERY;
}

/// Signed unit TCP axis of "X", "-X", "Y", "-Y", "Z" or "-Z"; false for any other text.
inline bool signedAxis(const std::string& text, Eigen::Vector3i& axis) {
  axis.setZero();
  if (text == "X") axis[0] = 1;
  else if (text == "-X") axis[0] = -1;
  else if (text == "Y") axis[1] = 1;
  else if (text == "-Y") axis[1] = -1;
  else if (text == "Z") axis[2] = 1;
  else if (text == "-Z") axis[2] = -1;
  else return false;
  return true;
}

inline double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

/// Rotation by angle about one of the three unit axes (0 x, 1 y, 2 z).
inline Eigen::Matrix3d axisRot(int axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  R(i, i) = c;
  R(i, j) = -s;
  R(j, i) = s;
  R(j, j) = c;
  return R;
}

}  // namespace qzv::contactpt
