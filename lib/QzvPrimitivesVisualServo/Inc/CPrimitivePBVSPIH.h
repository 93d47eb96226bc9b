#pragma once
// Peg-in-hole on the carried-camera position-based servo: once the servo has
// reached the commanded pose, the camera moves along one force axis of its
// frame at a fixed speed until the contact force along it reaches half the
// target; from that contact on a spiral offset searches the hole in the plane
// perpendicular to the axis while an admittance law holds the force along the
// axis and yields to lateral forces; when the camera has advanced beyond a
// threshold past the contact pose it keeps pushing for the given time and ends.
#include <memory>
#include <string>

#include "CPrimitivePBVSBase.h"
#include "PIHMotion.h"

namespace qzv {

class CPrimitivePBVSPIH : public CPrimitivePBVSEIH {
public:
  static constexpr double k_approachSpeed = 0.02;  // m/s along the force axis before contact
  static constexpr double k_admittanceGain = 0.02; // m/s per N
  static constexpr double k_admittanceDamping = 30.0;

  CPrimitivePBVSPIH();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt computeTargetPose(const QzvStateSet& states, const Vector6d& vel) override;

  /// The measured external wrench in the camera frame after the dead band; detects the contact.
  QzvSt calcExtWrenchInCam(const QzvStateSet& states, Vector6d& out);
  QzvSt forceControl(const QzvStateSet& states);
  QzvSt PBVSForceIntegration(const QzvStateSet& states);
  QzvSt addPIHMotion();
  QzvSt PIHCheck(const QzvStateSet& states);

  std::unique_ptr<PIHTrajBase> m_pihTraj;
  Vector6d m_wrenchDeadband = Vector6d::Zero();
  Vector6d m_extWrenchInCam = Vector6d::Zero();
  bool m_isPIHActive = false;
  bool m_isForceCtrlActive = false;
  QzvFrame m_contactPose;  // world
  Vector6d m_forceAxis = Vector6d::Zero();
  Vector6d m_targetWrench = Vector6d::Zero();
  Vector6d m_forceVel = Vector6d::Zero();  // camera frame
  bool m_isPIHDone = false;
  double m_pushTimer = 0.0;  // s
  double m_pushTime = 0.0;   // s
  double m_pihDisThres = 0.0;  // m

private:
  QzvFrame m_currentCam;  // reused every cycle
  std::vector<double> m_pihParams;  // the search pattern's parameters, in storage made at construction
  QzvFrame m_offset;
};

}  // namespace qzv
