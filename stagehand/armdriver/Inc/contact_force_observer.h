#pragma once
// Wrist force/torque samples with the sensor's own accelerations turned into
// four views of one moment: the raw sample, the tared sample, the wrench and
// acceleration at the tool base, and the external contact wrench at the
// tool's contact point with the tool's own load (weight and inertia) removed.
// All geometry is in the tool base frame; everything that depends only on it
// and on the tool's mass properties is folded into six 6x6 matrices whenever
// it changes, so one Update is six matrix-vector products and allocates
// nothing. Not thread-safe: one owner thread.
#include <map>
#include <string>

#include <Eigen/Core>

namespace zarnik::arm_driver {

struct ForceAccel {
  Eigen::Vector3f force = Eigen::Vector3f::Zero();
  Eigen::Vector3f torque = Eigen::Vector3f::Zero();
  Eigen::Vector3f linear_acceleration = Eigen::Vector3f::Zero();
  Eigen::Vector3f angular_acceleration = Eigen::Vector3f::Zero();
};

class ContactForceObserver {
public:
  using Vector6f = Eigen::Matrix<float, 6, 1>;
  using Matrix6f = Eigen::Matrix<float, 6, 6>;
  struct MassProperties {
    float mass = 0.0f;
    Eigen::Matrix3f inertia = Eigen::Matrix3f::Zero();
    Eigen::Vector3f com = Eigen::Vector3f::Zero();
    Eigen::Matrix3f orientation = Eigen::Matrix3f::Identity();
  };
  struct Frame {
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    Eigen::Matrix3f rotation = Eigen::Matrix3f::Identity();
  };

  ContactForceObserver();
  virtual ~ContactForceObserver();

  void Initialize();
  void SetAccelerationSensorFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation);
  void SetForceTorqueSensorFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation);
  void SetToolContactFrame(const Eigen::Vector3f& position, const Eigen::Matrix3f& rotation);
  void AddToolMassProperties(const std::string& name, MassProperties properties);
  void RemoveToolMassProperties(const std::string& name);
  void SetTare(const Vector6f& tare) { tare_ = tare; }
  void SetTare(const ForceAccel& sample);
  void Update(const ForceAccel& sample);

  const ForceAccel& Sensor() const { return sensor_; }
  const ForceAccel& TaredSensor() const { return tared_sensor_; }
  const ForceAccel& ToolBase() const { return tool_base_; }
  const ForceAccel& Contact() const { return contact_; }
  const MassProperties& Total() const { return total_; }
  const Vector6f& Tare() const { return tare_; }
  const Matrix6f& accel_to_load() const { return accel_to_load_; }
  const Matrix6f& sensor_to_com() const { return sensor_to_com_; }

private:
  void CalcToolMassProperties();

  std::map<std::string, MassProperties> tool_parts_;
  MassProperties total_;
  Frame accel_frame_, ft_frame_, contact_frame_;
  Matrix6f accel_to_load_ = Matrix6f::Identity();
  Matrix6f sensor_to_com_ = Matrix6f::Identity();
  Matrix6f com_to_contact_ = Matrix6f::Identity();
  Matrix6f accel_to_contact_ = Matrix6f::Identity();
  Matrix6f sensor_to_tool_base_ = Matrix6f::Identity();
  Matrix6f accel_to_tool_base_ = Matrix6f::Identity();
  Vector6f load_ = Vector6f::Zero(), com_wrench_ = Vector6f::Zero(), net_wrench_ = Vector6f::Zero();
  Vector6f tare_ = Vector6f::Zero();
  ForceAccel sensor_, tared_sensor_, contact_, tool_base_;
};

}  // namespace zarnik::arm_driver
