#pragma once
// One joint drive of the arm (product code 0x10000): its process data, its
// parameters from the joint's parameter file, and a few SDO values on request.
//
// Inputs (byte offsets in the joint's input data): status 0 (u8), fault code
// 1 (u16), torque 3, motor current 7, link position 11, link velocity 15,
// motor position 19, motor velocity 23, friction 27 (floats), safety header
// 31, CRC signature 35 (u32), torque rate 39 (float). Outputs: control word 0
// (u8), brightness 1 (u16), torque 3, position 7 (floats), gains kt 11, ks 13
// (thousandths), kp 15, kd 17, fr 19 (whole units; u16), velocity 21,
// feed-forward torque 25 (floats).
#include <cstdint>
#include <string>

#include "joint_params.h"
#include "slave_base.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver {

class EcJointSlave : public EcParamSlave<JointParams>, public JointSlave {
public:
  EcJointSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  ~EcJointSlave() override = default;

  // Process data (job thread).
  void CopyPDOFromEthercatToProtobuf(pdo::JointEthercatRead& read) override;
  void CopyPDOFromProtobufToEthercat(const pdo::JointEthercatWrite& write) override;
  float LinkPositionRaw() override { return raw_link_position_; }

  // Set-up (main thread); a load ends with the compatibility test and takes the
  // joint's number from the file's connection id into the log prefix.
  int WriteAllSdoParameter();
  std::string ReadFirmwareVersion() const override { return ReadFirmwareVersionText(); }

  float GearRatio() override { return params_.gear_ratio(); }
  float MotorKt() override { return params_.motor_kt(); }
  float MotorInertia() override { return params_.motor_inertia(); }
  float JointStiffness() override { return params_.joint_stiffness(); }
  float MaxMotorTemperature() override { return params_.motor_temperature_limit(); }
  float MaxContinuousCurrent() override { return params_.motor_continuous_current_limit(); }
  float LinkPositionMin() override { return params_.link_position_min(); }
  float LinkPositionMax() override { return params_.link_position_max(); }
  float LinkVelocityLimit() override { return params_.link_velocity_limit(); }
  float MeasuredTorqueLimit() override { return params_.measured_torque_limit(); }
  float FrictionViscousCoefficient() override { return params_.friction_viscous(); }
  float PositionKp() override { return params_.position_gain_kp(); }
  float PositionKi() override { return params_.position_gain_ki(); }
  float PositionKd() override { return params_.position_gain_kd(); }
  float PositionKt() override { return params_.position_gain_kt(); }
  float PositionKs() override { return params_.position_gain_ks(); }
  float IntegralClamp() override { return params_.position_iclamp(); }
  float TorqueKt() override { return params_.torque_gain_kt(); }
  float TorqueKs() override { return params_.torque_gain_ks(); }
  float FrictionObserverLimit() override { return params_.friction_observer_limit(); }
  float DecelerationDamping() override { return params_.deceleration_damping(); }
  float DecelerationTransitionTime() override { return params_.deceleration_transition_time(); }

  std::uint16_t ReadJcbProcessorFaultCode() override;
  std::uint16_t ReadJsbProcessorFaultCode() override;
  std::uint8_t ReadMotorTemperature() override;
  std::uint8_t ReadMcuTemperature() override;
  void RequestTorqueSensorCalibData() override;
  bool TorqueSensorCalibData(std::uint16_t& a, std::uint16_t& b) override;

  // A gain as the joint receives it: value x scale truncated toward zero to a
  // 32-bit integer, low 16 bits sent; outside the 32-bit range or NaN: 0.
  static std::uint16_t GainWord(float value, double scale);

protected:
  int FinishLoad(bool scrambled) override;

private:
  float raw_link_position_ = 0.0f;
};

}  // namespace zarnik::arm_driver
