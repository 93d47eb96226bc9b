/*
 * Adds a force-guided insertion to the carried-camera servo. Once the visual target is reached,
 * the camera advances along the force axis until contact; then a search pattern shifts the
 * commanded pose while an admittance law regulates the push. Enough travel past the contact pose
 * ends the search, and the push is held for a set time before the primitive terminates. The stages
 * are the flags m_isForceCtrlActive, m_isPIHActive and m_isPIHDone, set in that order and cleared
 * only by enter().
 */
#include "CPrimitivePBVSPIH.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ParamData.h"
#include "QzvObvData.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
// Scale of the attenuation of commands that push against the measured wrench: N, then N m.
constexpr double k_forceAttenuation = 10.0;
constexpr double k_momentAttenuation = 1.0;
}  // namespace

CPrimitivePBVSPIH::CPrimitivePBVSPIH() {
  m_typeName = "PBVSPIH";
  // The one search pattern there is, made here: an entry sets its parameters again.
  m_pihTraj = std::make_unique<PIHTrajSpiral>();
  // Two pattern parameters and the period.
  m_pihParams.reserve(3);
}

QzvSt CPrimitivePBVSPIH::updateInputParams() {
  QzvSt st = CPrimitivePBVSEIH::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  ParamVector6i axis;
  if ((st = readInput(m_inputParams, "forceAxis", &axis)) != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axis.cast<double>();
  const double n = m_forceAxis.norm();
  // The entries are integers, so a norm of exactly 1 leaves a single entry of 1 or -1. Two axes
  // give about 1.41 and are refused.
  if (n == 0.0 || n > 1.0) return _QZV_ERROR_UI(QZV_FAULT, "User shoul set at least one and only one force axis!");
  ParamVector6d wrench;
  if ((st = readInput(m_inputParams, "targetWrench", &wrench)) != QZV_OK) return _QZV_ERROR(st);
  m_targetWrench = wrench;
  if ((st = readInput(m_inputParams, "pushTime", &m_pushTime)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "PIHDisThres", &m_pihDisThres)) != QZV_OK) return _QZV_ERROR(st);
  double period = 0.0;
  if ((st = readInput(m_inputParams, "PIHTimePeriod", &period)) != QZV_OK) return _QZV_ERROR(st);
  const std::string* type = inputView<std::string>("PIHType");
  const std::vector<double>* params = inputView<std::vector<double>>("PIHTrajParams");
  if (type == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [PIHType]");
  if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [PIHTrajParams]");
  if (*type != "SPIRAL") return _QZV_ERROR_UI(QZV_FAULT, "PIH Type[{}] is not supported!", *type);
  if (params->size() != 2) return _QZV_ERROR_UI(QZV_FAULT, "Trajectory parameter size is not right!");
  m_pihParams.assign({(*params)[0], (*params)[1], period});
  if ((st = m_pihTraj->init(m_pihParams, m_forceAxis.head<3>(), k_cycle)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVSPIH::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_isPIHActive = false;
  m_isForceCtrlActive = false;
  m_isPIHDone = false;
  m_pushTimer = 0.0;
  m_forceVel.setZero();
  m_extWrenchInCam.setZero();
  const QzvSt st = CPrimitivePBVSEIH::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Off the force axis the target wrench serves as a deadband; on a linear force axis the band is
  // zero, so that the contact is measured in full.
  m_wrenchDeadband = m_targetWrench;
  for (int i = 0; i < 3; ++i) {
    if (m_forceAxis(i) != 0.0) m_wrenchDeadband(i) = 0.0;
  }
  return QZV_OK;
}

// Reshapes the law's velocity before the base integrates it. The law has already run in this
// cycle, so a search offset set here acts on its velocity from the next cycle on.
QzvSt CPrimitivePBVSPIH::computeTargetPose(const QzvStateSet& states, const Vector6d& vel) {
  QzvSt st = addPIHMotion();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_isForceCtrlActive && m_reachedTarget) m_isForceCtrlActive = true;
  if (m_isForceCtrlActive) {
    if ((st = calcExtWrenchInCam(states, m_extWrenchInCam)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = forceControl(states)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = PBVSForceIntegration(states)) != QZV_OK) return _QZV_ERROR(st);
  (void)vel;  // the law's command lives in m_targetVel, which the steps above modify
  if ((st = CPrimitivePBVSEIH::computeTargetPose(states, m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Turns the measured wrench into camera axes, takes off the deadband and detects contact. With a
// band of 5, a reading of -7 becomes -2 and a reading of 4 becomes 0.
QzvSt CPrimitivePBVSPIH::calcExtWrenchInCam(const QzvStateSet& states, Vector6d& out) {
  if (!cameraPose(states, &m_currentCam))
    return _QZV_ERROR(QZV_FAULT, "no pose of camera [{}] in the observer state", static_cast<int>(m_camId));
  const Eigen::Matrix3d& rc = m_currentCam.m_rot;
  const Vector6d& w = states.m_obvStateData->jnt_wrench_b;
  Vector6d c;
  c << rc.transpose() * w.head<3>(), rc.transpose() * w.tail<3>();
  for (int i = 0; i < 6; ++i) {
    const double a = std::abs(c(i));
    out(i) = a > m_wrenchDeadband(i) ? std::copysign(a - m_wrenchDeadband(i), c(i)) : 0.0;
  }
  // Contact is half the target force: a target of 10 needs more than 5. The approach speed is
  // dropped so that the admittance starts from rest, and the pose is kept as the origin for the
  // insertion depth.
  if (m_isForceCtrlActive && !m_isPIHActive &&
      std::abs(m_forceAxis.dot(out)) > 0.5 * std::abs(m_forceAxis.dot(m_targetWrench))) {
    m_forceVel.setZero();
    m_contactPose = m_currentCam;
    m_isPIHActive = true;
  }
  return QZV_OK;
}

// Sets m_forceVel in camera axes: a constant approach speed before contact, an admittance after
// it.
QzvSt CPrimitivePBVSPIH::forceControl(const QzvStateSet& states) {
  if (!m_isPIHActive) {
    for (int i = 0; i < 3; ++i) m_forceVel(i) = k_approachSpeed * m_forceAxis(i);
  } else {
    for (int i = 0; i < 3; ++i) {
      // Zero when the measured force balances the target: 10 on a positive axis is met by -10. On
      // the other linear axes the target drops out, so the camera yields to side forces.
      const double e = m_forceAxis(i) * m_targetWrench(i) + m_extWrenchInCam(i);
      m_forceVel(i) += k_cycle * (k_admittanceGain * e - k_admittanceDamping * m_forceVel(i));
    }
  }
  if (m_isPIHDone) {
    // Only the force axis keeps its admittance velocity. The mask is the axis' magnitude: multiplying by a
    // negative axis entry would flip that velocity every cycle.
    for (int i = 0; i < 6; ++i) m_forceVel(i) *= std::abs(m_forceAxis(i));
    m_targetVel.setZero();
    if (!cameraPose(states, &m_currentCam))
      return _QZV_ERROR(QZV_FAULT, "no pose of camera [{}] in the observer state", static_cast<int>(m_camId));
    const Eigen::Matrix3d& rt = m_camFrame.m_rot;
    // On the force axis the commanded position is set back to the measured one, so the target
    // cannot run ahead of a blocked arm. With z as force axis, a commanded (0.1, 0.2, 0.35) and a
    // measured depth of 0.30 give (0.1, 0.2, 0.30).
    Eigen::Vector3d local = rt.transpose() * m_camFrame.m_pos;
    const Eigen::Vector3d current = rt.transpose() * m_currentCam.m_pos;
    for (int i = 0; i < 3; ++i) {
      if (m_forceAxis(i) != 0.0) local(i) = current(i);
    }
    m_camFrame.m_pos = rt * local;
  }
  return QZV_OK;
}

// Merges the law's velocity with the force velocity in camera axes, then turns the sum back into
// world axes.
QzvSt CPrimitivePBVSPIH::PBVSForceIntegration(const QzvStateSet& /*states*/) {
  const Eigen::Matrix3d& r = m_camFrame.m_rot;
  Vector6d uc;
  uc << r.transpose() * m_targetVel.head<3>(), r.transpose() * m_targetVel.tail<3>();
  if (m_isPIHActive) {
    for (int i = 0; i < 6; ++i) {
      if (uc(i) * m_extWrenchInCam(i) < 0.0) {
        const double s = i < 3 ? k_forceAttenuation : k_momentAttenuation;
        // Only motion against the wrench is slowed: a force of 4 leaves 0.6 of it, and 10 or more
        // stops it.
        uc(i) *= std::max(0.0, 1.0 - std::abs(m_extWrenchInCam(i)) / s);
      }
    }
  }
  if (m_isForceCtrlActive) {
    for (int i = 0; i < 6; ++i) {
      // The force velocity alone moves the force axis, so vision and force do not compete there.
      if (m_forceAxis(i) != 0.0) uc(i) = 0.0;
    }
  }
  uc += m_forceVel;
  m_targetVel << r * uc.head<3>(), r * uc.tail<3>();
  return QZV_OK;
}

QzvSt CPrimitivePBVSPIH::addPIHMotion() {
  if (!m_isPIHActive) return QZV_OK;
  auto* law = dynamic_cast<VisualTrack*>(m_pbvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get PBVSEIH");
  if (!m_pihTraj) return _QZV_ERROR(QZV_FAULT, "no search trajectory");
  const QzvSt st = m_pihTraj->run(m_offset);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Built from the fixed commanded pose each time, so the offsets do not add up.
  law->m_cmdPoseInObj = m_cmdPose * m_offset;
  return QZV_OK;
}

// Measures the travel since contact along the signed force axis, in the camera axes at contact.
// With a negative axis, a move of -0.012 counts as 0.012.
QzvSt CPrimitivePBVSPIH::PIHCheck(const QzvStateSet& states) {
  if (!m_isPIHActive || m_isPIHDone) return QZV_OK;
  if (!cameraPose(states, &m_currentCam))
    return _QZV_ERROR(QZV_FAULT, "no pose of camera [{}] in the observer state", static_cast<int>(m_camId));
  const Eigen::Vector3d p = (m_contactPose.inverse() * m_currentCam).m_pos;
  if (m_forceAxis.head<3>().dot(p) > m_pihDisThres) m_isPIHDone = true;
  return QZV_OK;
}

QzvSt CPrimitivePBVSPIH::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = PIHCheck(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_isPIHDone && !m_terminated) {
    // Runs from the very call in which the depth is reached; execute() stops commanding once
    // m_terminated is set.
    m_pushTimer += k_cycle;
    m_terminated = m_pushTimer > m_pushTime;
  }
  if ((st = CPrimitivePBVSEIH::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
