#pragma once
// The slaves of the arm as the arm driver core sees them: one abstract
// interface per slave kind. The concrete classes (ec_*_slave.h) bind them to
// the EtherCAT master, the slave's place in the process image and its
// parameter file; the slave manager owns them and hands out non-owning
// interface pointers that stay valid for the life of the program.
//
// Threads: the process-data operations (the two copies, UpdateMonitoredStates,
// TriggerFault, LinkPositionRaw, the sensor's Process... operations) run in the
// job thread once per bus cycle and allocate nothing. Every operation whose
// name begins with Read, RequestTorqueSensorCalibData, TorqueSensorCalibData
// and SetFilter transfers SDOs, blocks for up to 5000 ms and runs in the main
// thread, never in the cycle. Nothing takes a lock.
//
// Values read by SDO are returned directly and are 0 when the transfer failed
// (the failure is logged).
#include <cstdint>
#include <string>
#include <vector>

#include "slave_messages.h"

namespace zarnik::arm_driver {

// Process-data copies between the bus and a slave kind's read and write records.
template <typename Read, typename Write>
class ProtobufInterface {
public:
  using ReadMessage = Read;
  using WriteMessage = Write;
  virtual ~ProtobufInterface() = default;
  // Fills the read record from the slave's input process data.
  virtual void CopyPDOFromEthercatToProtobuf(Read& read) = 0;
  // Copies the write record into the slave's output process data.
  virtual void CopyPDOFromProtobufToEthercat(const Write& write) = 0;
};

class JointSlave : public ProtobufInterface<pdo::JointEthercatRead, pdo::JointEthercatWrite> {
public:
  ~JointSlave() override = default;
  virtual std::string ReadFirmwareVersion() const = 0;
  virtual float GearRatio() = 0;
  virtual float MotorKt() = 0;
  virtual float MotorInertia() = 0;
  virtual float JointStiffness() = 0;
  virtual float MaxMotorTemperature() = 0;
  virtual float MaxContinuousCurrent() = 0;
  // Limits of what a command may ask of the joint (link position range, rad;
  // link velocity, rad/s; joint torque, N·m). 0 means not configured: the
  // arm driver then only requires finite values.
  virtual float LinkPositionMin() { return 0.0f; }
  virtual float LinkPositionMax() { return 0.0f; }
  virtual float LinkVelocityLimit() { return 0.0f; }
  virtual float MeasuredTorqueLimit() { return 0.0f; }
  virtual float FrictionViscousCoefficient() = 0;
  virtual float PositionKp() = 0;
  virtual float PositionKi() = 0;
  virtual float PositionKd() = 0;
  virtual float PositionKt() = 0;
  virtual float PositionKs() = 0;
  virtual float IntegralClamp() = 0;
  virtual float TorqueKt() = 0;
  virtual float TorqueKs() = 0;
  virtual float FrictionObserverLimit() = 0;
  virtual float DecelerationDamping() = 0;
  virtual float DecelerationTransitionTime() = 0;
  virtual std::uint16_t ReadJcbProcessorFaultCode() = 0;
  virtual std::uint16_t ReadJsbProcessorFaultCode() = 0;
  virtual std::uint8_t ReadMotorTemperature() = 0;
  virtual std::uint8_t ReadMcuTemperature() = 0;
  // Asks the joint to produce its torque-sensor calibration data.
  virtual void RequestTorqueSensorCalibData() = 0;
  // False (a and b untouched) while the joint is still busy; true with both
  // channel values filled in.
  virtual bool TorqueSensorCalibData(std::uint16_t& a, std::uint16_t& b) = 0;
  // Link position of the last input copy, before linearisation.
  virtual float LinkPositionRaw() = 0;
};

class SafetyBoardSlave
    : public ProtobufInterface<pdo::SafetyBoardEthercatRead, pdo::SafetyBoardEthercatWrite> {
public:
  ~SafetyBoardSlave() override = default;
  // Once per cycle after the commands are written: the joints' safety frames,
  // raw link positions and torques and the tool data go to the board. The
  // joint list is in joint order, the order of the arm state's joints.
  virtual void UpdateMonitoredStates(const pdo::ArmState* state, const pdo::ArmCommand* command,
                                     const std::vector<JointSlave*>& joints) = 0;
  // From the next UpdateMonitoredStates on, every joint's safety-frame header
  // goes out as 0, so the board faults; nothing clears this.
  virtual void TriggerFault() = 0;
  virtual std::uint32_t ReadProcessorFaultCode() = 0;
  virtual std::uint8_t ReadSafetyInputMismatch() = 0;
};

class BrakingBoardSlave
    : public ProtobufInterface<pdo::BrakingBoardEthercatRead, pdo::BrakingBoardEthercatWrite> {
public:
  ~BrakingBoardSlave() override = default;
  virtual std::string ReadFirmwareVersion() const = 0;
};

class UserBoardSlave : public ProtobufInterface<pdo::UserBoardEthercatRead, pdo::UserBoardEthercatWrite> {
public:
  ~UserBoardSlave() override = default;
};

class WristBoardSlave : public ProtobufInterface<pdo::WristBoardEthercatRead, pdo::WristBoardEthercatWrite> {
public:
  ~WristBoardSlave() override = default;
  virtual std::string ReadFirmwareVersion() const = 0;
};

class ParamsBase;

// The force/torque sensor: raw values as data members, which the sensor
// driver reads and writes directly.
class FTSensorSlave {
public:
  virtual ~FTSensorSlave() = default;
  virtual void SetFilter(float cutoff) = 0;
  virtual ParamsBase* Params() = 0;
  virtual std::string ReadFirmwareVersion() const = 0;
  // Inputs into the members below.
  virtual void ProcessEthercatMISOData() = 0;
  // output_word to the sensor.
  virtual void ProcessEthercatMOSIData() = 0;

  std::uint16_t input_word = 0;
  std::uint16_t channel[6] = {0, 0, 0, 0, 0, 0};
  float linear_acceleration[3] = {0.0f, 0.0f, 0.0f};
  float angular_velocity[3] = {0.0f, 0.0f, 0.0f};  // degrees per second
  float imu_temperature = 0.0f;
  float ambient_temperature = 0.0f;
  std::uint16_t output_word = 0;
};

}  // namespace zarnik::arm_driver
