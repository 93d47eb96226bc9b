/*
 * Estimates the wrench at the tool's contact point from a force/torque sensor and an acceleration
 * sample, by removing the tare and the load caused by the tool's own mass. The setters for frames
 * and tool parts all end in Initialize, which rebuilds the constant matrices, so Update is left
 * with only matrix products. Poses are given in the tool base frame, and 6-vectors hold the linear
 * part first and the angular part second. SetTare uses the same matrices, so frames and parts
 * should be set before it.
 */
#include "contact_force_observer.h"

#include <Eigen/LU>
#include <sstream>

#include <spdlog/spdlog.h>

namespace zarnik::arm_driver {

namespace {
using Matrix6f = ContactForceObserver::Matrix6f;
using Vector6f = ContactForceObserver::Vector6f;

// Matrix form of the cross product: Cross(v) * u equals v x u.
Eigen::Matrix3f Cross(const Eigen::Vector3f& v) {
  Eigen::Matrix3f m;
  m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
  return m;
}

// Wrench transform [[R, 0], [[p]x R, R]].
Matrix6f WrenchTransform(const Eigen::Matrix3f& R, const Eigen::Vector3f& p) {
  Matrix6f m = Matrix6f::Zero();
  m.topLeftCorner<3, 3>() = R;
  m.bottomLeftCorner<3, 3>() = Cross(p) * R;
  m.bottomRightCorner<3, 3>() = R;
  return m;
}

Vector6f Wrench(const ForceAccel& s) {
  Vector6f w;
  w << s.force, s.torque;
  return w;
}
Vector6f Accel(const ForceAccel& s) {
  Vector6f a;
  a << s.linear_acceleration, s.angular_acceleration;
  return a;
}
void Store(ForceAccel& out, const Vector6f& wrench, const Vector6f& accel) {
  out.force = wrench.head<3>();
  out.torque = wrench.tail<3>();
  out.linear_acceleration = accel.head<3>();
  out.angular_acceleration = accel.tail<3>();
}
}  // namespace

ContactForceObserver::ContactForceObserver() { Initialize(); }
ContactForceObserver::~ContactForceObserver() = default;

void ContactForceObserver::CalcToolMassProperties() {
  float m = 0.0f;
  Eigen::Vector3f c = Eigen::Vector3f::Zero();
  for (const auto& [name, p] : tool_parts_) {
    m += p.mass;
    c += p.mass * p.com;
  }
  // Up to here c is the mass-weighted sum. Parts of 1 at x = 0 and 3 at x = 0.4 give 1.2 / 4 =
  // 0.3. Without mass the division is skipped and the center stays at the origin.
  if (m > 0.0f) c /= m;
  Eigen::Matrix3f I = Eigen::Matrix3f::Zero();
  for (const auto& [name, p] : tool_parts_) {
    const Eigen::Vector3f d = p.com - c;
    // Each inertia is turned into the tool base axes and then moved to the common center of mass
    // by the parallel axis theorem, because inertias can only be added about the same point and
    // axes.
    I += p.orientation * p.inertia * p.orientation.transpose() +
         p.mass * (d.squaredNorm() * Eigen::Matrix3f::Identity() - d * d.transpose());
  }
  total_.mass = m;
  total_.com = c;
  total_.inertia = I;
  total_.orientation = Eigen::Matrix3f::Identity();
}

void ContactForceObserver::Initialize() {
  // Has to run first, as the matrices below are built from total_.
  CalcToolMassProperties();
  const float m = total_.mass;
  const Eigen::Vector3f& c = total_.com;
  const Eigen::Matrix3f& I = total_.inertia;
  const Eigen::Matrix3f Rc_inv = total_.orientation.inverse();
  // From here on, positions and rotations are relative to the center of mass. total_.orientation
  // is the identity, so those axes are parallel to the tool base.
  const Eigen::Vector3f pa = Rc_inv * (accel_frame_.position - c);
  const Eigen::Matrix3f Ra = Rc_inv * accel_frame_.rotation;
  const Eigen::Vector3f ps = Rc_inv * (ft_frame_.position - c);
  const Eigen::Matrix3f Rs = Rc_inv * ft_frame_.rotation;
  const Eigen::Vector3f pk = Rc_inv * (contact_frame_.position - c);
  const Eigen::Matrix3f Rk = Rc_inv * contact_frame_.rotation;

  sensor_to_com_ = WrenchTransform(Rs, ps);
  // The transform is built from contact to center of mass and inverted, since the wrench is needed
  // the other way round.
  com_to_contact_ = WrenchTransform(Rk, pk).inverse();
  accel_to_load_.setZero();
  accel_to_load_.topLeftCorner<3, 3>() = -m * Ra;
  // Moves the linear acceleration from the sensor to the center of mass: a + pa x alpha, the same
  // as a + alpha x (-pa). Terms in the angular velocity are not part of this model.
  accel_to_load_.topRightCorner<3, 3>() = -m * Cross(pa) * Ra;
  accel_to_load_.bottomRightCorner<3, 3>() = -I * Ra;
  // The transpose stands in for the inverse, so the contact frame's rotation has to be
  // orthonormal.
  const Eigen::Matrix3f RkRa = Rk.transpose() * Ra;
  accel_to_contact_.setZero();
  accel_to_contact_.topLeftCorner<3, 3>() = RkRa;
  accel_to_contact_.topRightCorner<3, 3>() = Cross(Rk.transpose() * (pa - pk)) * RkRa;
  accel_to_contact_.bottomRightCorner<3, 3>() = RkRa;
  sensor_to_tool_base_ = WrenchTransform(ft_frame_.rotation, ft_frame_.position);
  accel_to_tool_base_.setZero();
  accel_to_tool_base_.topLeftCorner<3, 3>() = accel_frame_.rotation;
  accel_to_tool_base_.topRightCorner<3, 3>() = Cross(accel_frame_.position) * accel_frame_.rotation;
  accel_to_tool_base_.bottomRightCorner<3, 3>() = accel_frame_.rotation;
}

void ContactForceObserver::SetAccelerationSensorFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation) {
  accel_frame_ = {position, rotation};
  Initialize();
}
void ContactForceObserver::SetForceTorqueSensorFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation) {
  ft_frame_ = {position, rotation};
  Initialize();
}
void ContactForceObserver::SetToolContactFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation) {
  contact_frame_ = {position, rotation};
  Initialize();
}

void ContactForceObserver::AddToolMassProperties(const std::string& name, MassProperties properties) {
  if (tool_parts_.count(name) != 0) spdlog::warn("Tool part {} already exists. Overriding mass properties.", name);
  // A part with a known name is replaced, not added to, so its mass is never counted twice.
  tool_parts_[name] = properties;
  Initialize();
}

void ContactForceObserver::RemoveToolMassProperties(const std::string& name) {
  if (tool_parts_.erase(name) == 0) spdlog::warn("Tool part {} does not exists. Cannot remove mass properties.", name);
  Initialize();
}

void ContactForceObserver::SetTare(const ForceAccel& sample) {
  // Chosen so that Update gives a net wrench of zero for this very sample: the tare is what
  // remains of the reading after the tool's load, expressed in the sensor frame, is taken away.
  // The sample must therefore be taken without contact, or the contact force becomes part of the
  // tare.
  tare_ = Wrench(sample) - sensor_to_com_.inverse() * accel_to_load_ * Accel(sample);
  std::ostringstream text;
  text << tare_.transpose();
  spdlog::info("Tare: {}", text.str());
}

void ContactForceObserver::Update(const ForceAccel& sample) {
  sensor_ = sample;
  const Vector6f w = Wrench(sample) - tare_;
  const Vector6f a = Accel(sample);
  Store(tared_sensor_, w, a);
  load_.noalias() = accel_to_load_ * a;
  com_wrench_.noalias() = sensor_to_com_ * w;
  // A freely moving tool produces just load_, so what is left over is the outside contact.
  net_wrench_ = com_wrench_ - load_;
  Store(contact_, com_to_contact_ * net_wrench_, accel_to_contact_ * a);
  // Unlike contact_, this wrench is only tared and moved to the tool base; the load of the tool is
  // still in it.
  Store(tool_base_, sensor_to_tool_base_ * w, accel_to_tool_base_ * a);
}

}  // namespace zarnik::arm_driver
