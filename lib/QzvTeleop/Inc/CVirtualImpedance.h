#pragma once
// Virtual coupling: a virtual rigid body (the haptic interface point) tied to a
// target pose by a spring and a damper and pushed by an external wrench. The
// negated spring-damper wrench is what the device feels. Quaternions are
// Eigen's (coefficients x, y, z, w), products are Hamilton products.
// Fixed-size types only; nothing is allocated.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "QzvStatus.h"

namespace qzv {

struct VirtualImpedanceParam {
  double m_mass = 1.0;              // kg, not zero
  double m_linearStiffness = 0.0;   // N/m
  double m_linearDamping = 0.0;     // N s/m
  Eigen::Matrix3d m_inertia = Eigen::Matrix3d::Identity();  // kg m^2, body frame, invertible
  double m_angularStiffness = 0.0;  // N m/rad
  double m_angularDamping = 0.0;    // N m s/rad
};

// Advances the unit quaternion q by the base-frame angular velocity w over dt
// (left multiplication, not renormalised); result may be q itself.
void integrateRotation(const Eigen::Quaterniond& q, const Eigen::Vector3d& w, double dt, Eigen::Quaterniond* result);
// Rotation vector (angle in [0, pi] times axis, base frame) that carries
// orientation a into orientation b.
void calcOrientationError(const Eigen::Quaterniond& qa, const Eigen::Quaterniond& qb, Eigen::Vector3d* e);

class CVirtualImpedance {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  [[nodiscard]] QzvSt init(const VirtualImpedanceParam& param);
  // One step of the body towards the target pose (pd, qd) and twist vd under
  // the external wrench W; out = the negated spring-damper wrench.
  [[nodiscard]] QzvSt step(double dt, const Vector6d& W, const Eigen::Vector3d& pd, Eigen::Quaterniond qd,
                           const Vector6d& vd, Vector6d* out);

  Eigen::Vector3d getPosition() const { return m_p; }
  Eigen::Quaterniond getRotation() const { return m_q; }
  Eigen::Vector3d getLinearVelocity() const { return m_v; }
  Eigen::Vector3d getAngularVelocity() const { return m_w; }

private:
  VirtualImpedanceParam m_param;
  Eigen::Vector3d m_p = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_q = Eigen::Quaterniond::Identity();
  Eigen::Vector3d m_v = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_w = Eigen::Vector3d::Zero();
};

}  // namespace qzv
