#pragma once
// The wrist force/torque sensor: raw gauge channels calibrated into a wrench
// (gain matrix over 12 channel features, offsets, temperature compensation),
// the IMU's accelerations, the contact force observer run on every sample,
// and the ft_sensor entry of the arm state filled once per bus cycle. The
// other way it applies the arm command's tare, tool and filter cut-off.
//
// Threads: the two copies run in the job thread. A commanded cut-off is only
// marked pending there; SetSDO, called outside the cycle (the arm driver's
// SDO pass on the main thread), writes it to the sensor. The pending mark and
// the cut-off are atomics, so the two threads hand it over safely.
#include <atomic>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "arm_messages.h"
#include "contact_force_observer.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver {

class FTSensorDriver : private ContactForceObserver {
public:
  FTSensorDriver();
  ~FTSensorDriver() override;

  void SetSlave(FTSensorSlave* slave) { slave_ = slave; }
  void InitCalibration();
  void CopyPDOFromEthercatToProtobuf(FTSensorEthercatRead& read, const FTSensorCommand& command);
  void CopyPDOFromProtobufToEthercat(const FTSensorCommand& command, const ArmTool& tool);
  void SetSDO();

  bool cutoff_pending() const { return cutoff_pending_.load(); }
  float cutoff_frequency() const { return cutoff_frequency_.load(); }
  std::uint32_t cycle_counter() const { return cycle_counter_; }
  using ContactForceObserver::Contact;
  using ContactForceObserver::Sensor;
  using ContactForceObserver::Tare;
  using ContactForceObserver::ToolBase;
  using ContactForceObserver::Total;

private:
  std::string tool_part_ = "tool";
  std::string tool_mount_part_ = "tool_mount";
  FTSensorSlave* slave_ = nullptr;
  Eigen::Vector3f angular_velocity_ = Eigen::Vector3f::Zero();
  Eigen::Vector3f previous_angular_velocity_ = Eigen::Vector3f::Zero();
  Eigen::Matrix<float, 6, 12> gain_ = Eigen::Matrix<float, 6, 12>::Zero();
  Eigen::Matrix<float, 6, 1> offset_ = Eigen::Matrix<float, 6, 1>::Zero();
  Eigen::Matrix<float, 6, 1> ambient_coef_ = Eigen::Matrix<float, 6, 1>::Zero();
  Eigen::Matrix<float, 6, 1> imu_coef_ = Eigen::Matrix<float, 6, 1>::Zero();
  std::atomic<bool> cutoff_pending_{false};
  std::atomic<float> cutoff_frequency_{0.0f};
  std::uint32_t cycle_counter_ = 0;
  bool temperature_started_ = false;
  // Temperatures of the first sample: the reference of the compensation.
  float ambient_reference_ = 0.0f;
  float imu_reference_ = 0.0f;
  bool last_set_tare_ = false;
  ForceAccel sample_;
};

}  // namespace zarnik::arm_driver
