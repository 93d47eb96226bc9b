#pragma once
// Teleoperation model blocks: on the side where an operator moves the robot,
// turn the device state (pose and twist of the point the operator moves) and
// the wrench to be felt into the haptic interface point (HIP) and two outputs,
// the HIP twist and the wrench for the device. Optional stages: a virtual
// coupling, a workspace offset (soft walls of a box with rounded corners that
// let the workspace slide) and a workspace drift towards the device position
// while the device moves. Fixed-size types only; nothing is allocated.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "CVirtualImpedance.h"
#include "QzvStatus.h"

namespace qzv {

struct WorkspaceOffsetParam {
  Eigen::Vector3d m_max = Eigen::Vector3d::Ones();   // m
  Eigen::Vector3d m_min = -Eigen::Vector3d::Ones();  // m
  Eigen::Vector3d m_wallOffset = Eigen::Vector3d::Zero();  // m, soft wall inside each face
  double m_stiffness = 0.0;  // N/m
  double m_damping = 0.0;    // N s/m
  double m_mass = 1.0;       // kg, not zero
};

struct WorkspaceDriftParam {
  double m_radius = 1.0;  // m, bounding sphere, not zero
  double m_driftFactor = 0.0;
  double m_scalingFactor = 0.0;
};

struct CModelData {
  virtual ~CModelData() = default;
  double m_maxForce = 0.0;   // N
  double m_maxTorque = 0.0;  // N m
  VirtualImpedanceParam m_couplingParam;
  WorkspaceOffsetParam m_offsetParam;
  WorkspaceDriftParam m_driftParam;
  bool m_enableVirtualCoupling = false;
  bool m_enableWorkspaceOffset = false;
  bool m_enableWorkspaceDrift = false;
};

class CWorkspaceOffset {
public:
  [[nodiscard]] QzvSt init(const WorkspaceOffsetParam& param);
  // Wall force F for the device at x with linear velocity v; moves the offset.
  [[nodiscard]] QzvSt step(double dt, const Eigen::Vector3d& x, const Eigen::Vector3d& v, Eigen::Vector3d* force);
  Eigen::Vector3d getPosition() const { return m_position; }
  Eigen::Vector3d getLinearVelocity() const { return m_velocity; }

  // Damping of the offset's own motion, N s/m.
  static constexpr double k_offsetDamping = 200.0;

private:
  WorkspaceOffsetParam m_param;
  Eigen::Vector3d m_position = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_velocity = Eigen::Vector3d::Zero();
};

class CWorkspaceDrift {
public:
  [[nodiscard]] QzvSt init(const WorkspaceDriftParam& param);
  [[nodiscard]] QzvSt step(double dt, const Eigen::Vector3d& x, const Eigen::Vector3d& v);
  Eigen::Vector3d getPosition() const { return m_position; }
  Eigen::Vector3d getLinearVelocity() const { return m_velocity; }

private:
  WorkspaceDriftParam m_param;
  Eigen::Vector3d m_position = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_velocity = Eigen::Vector3d::Zero();
};

class CModelBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  virtual ~CModelBase() = default;

  [[nodiscard]] virtual QzvSt init(const CModelData& data);
  // W: wrench on the HIP (force, torque); p, q, v: device pose and twist.
  [[nodiscard]] virtual QzvSt step(double dt, const Vector6d& W, const Eigen::Vector3d& p,
                                   const Eigen::Quaterniond& q, const Vector6d& v, Vector6d* twistOut,
                                   Vector6d* wrenchOut);

  Eigen::Vector3d getHIPPosition() const { return m_hipPosition; }
  Eigen::Quaterniond getHIPRotation() const { return m_hipRotation; }
  Eigen::Vector3d getHIPLinearVelocity() const { return m_hipLinearVelocity; }
  Eigen::Vector3d getHIPAngularVelocity() const { return m_hipAngularVelocity; }
  Eigen::Vector3d getWorkspaceOffsetPosition() const { return m_workspaceOffset.getPosition(); }
  Eigen::Vector3d getWorkspaceOffsetVelocity() const { return m_workspaceOffset.getLinearVelocity(); }
  Eigen::Vector3d getWorkspaceDriftPosition() const { return m_workspaceDrift.getPosition(); }
  Eigen::Vector3d getWorkspaceDriftVelocity() const { return m_workspaceDrift.getLinearVelocity(); }

protected:
  CVirtualImpedance m_virtualCoupling;
  CWorkspaceOffset m_workspaceOffset;
  CWorkspaceDrift m_workspaceDrift;
  Eigen::Vector3d m_hipPosition = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_hipRotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d m_hipLinearVelocity = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_hipAngularVelocity = Eigen::Vector3d::Zero();
  double m_maxForce = 0.0;
  double m_maxTorque = 0.0;
  bool m_enableVirtualCoupling = false;
  bool m_enableWorkspaceOffset = false;
  bool m_enableWorkspaceDrift = false;
};

class CModelDirect : public CModelBase {
public:
  [[nodiscard]] QzvSt init(const CModelData& data) override;
  [[nodiscard]] QzvSt step(double dt, const Vector6d& W, const Eigen::Vector3d& p, const Eigen::Quaterniond& q,
                           const Vector6d& v, Vector6d* twistOut, Vector6d* wrenchOut) override;
};

}  // namespace qzv
