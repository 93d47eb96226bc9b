#pragma once
// Energy-bounding lower layer of two-layer teleoperation: one energy tank per
// Cartesian axis (three translational, three rotational). Every cycle a tank
// pays for the work the robot does on its axis, receives the energy sent by the
// remote side and hands a fixed fraction of what is left back to the caller
// for the remote side. The tank level bounds the wrench of the axis in this
// cycle; optionally a damping term acts while a tank runs low. Fixed-size
// 6-vectors only; nothing is allocated.
#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

using TeleopVector6d = Eigen::Matrix<double, 6, 1>;

struct CPassivityLayerData {
  virtual ~CPassivityLayerData() = default;
  bool m_enable = false;         // energy tanks active; otherwise only the static limit applies
  bool m_enableDamping = false;  // tank-level damping (with the tanks only)
  TeleopVector6d m_wrenchLimit = TeleopVector6d::Zero();   // N for axes 0-2, N m for 3-5
  TeleopVector6d m_initEnergy = TeleopVector6d::Zero();    // J
  TeleopVector6d m_dampingLevel = TeleopVector6d::Zero();  // J
  TeleopVector6d m_dampingGain = TeleopVector6d::Zero();
  TeleopVector6d m_energyTransferRatio = TeleopVector6d::Zero();  // 0 to 1
};

class CPassivityLayer {
public:
  virtual ~CPassivityLayer() = default;

  // Copies the record and fills every tank with its initial energy.
  [[nodiscard]] QzvSt init(const CPassivityLayerData& data);
  // One cycle of every tank. powerVel x powerWrench is the power leaving the
  // tank, limitVel the speed of the wrench bound and the damping, cmdWrench the
  // wrench to limit, energyIn the energy received since the last cycle (J per
  // axis); energyOut receives the energy to send (untouched with tanks off).
  [[nodiscard]] QzvSt step(double dt, const TeleopVector6d& powerVel, const TeleopVector6d& powerWrench,
                           const TeleopVector6d& limitVel, const TeleopVector6d& cmdWrench,
                           const TeleopVector6d& energyIn, TeleopVector6d* outWrench, TeleopVector6d* energyOut);
  TeleopVector6d getMaxOutputWrench() const { return m_maxOutputWrench; }
  TeleopVector6d getTankEnergy() const { return m_tank; }
  TeleopVector6d getDampingWrench() const { return m_dampingWrench; }

  // Below this speed (m/s or rad/s) an axis counts as at rest and gets the static limit.
  static constexpr double k_restSpeed = 0.0001;

private:
  CPassivityLayerData m_data;
  TeleopVector6d m_maxOutputWrench = TeleopVector6d::Zero();
  TeleopVector6d m_tank = TeleopVector6d::Zero();
  TeleopVector6d m_dampingWrench = TeleopVector6d::Zero();
};

}  // namespace qzv
