#pragma once
// The arm's smaller slaves: braking board (0x50000), user board (0x60000),
// wrist interface board (0x20000) and force/torque sensor (0x30000). Each
// maps its process image to its records unchanged but for the widths noted;
// their WriteAllSdoParameter only compares the board with its file.
//
// Braking board: inputs status 0 (u16), acc x/y/z 2/6/10, gyro x/y/z
// 14/18/22, IMU temperature 26, bus voltage 30, bus current 34, resistor
// temperature 38 (floats); output control word 0 (u16). Its parameter file
// records the chip id of the board, which identifies the arm.
// User board: inputs digital in 0, Wi-Fi word 2 (wifi_switch = 1 - word, as
// unsigned 32-bit); outputs digital out 0, LED w/r/g/b 2/4/6/8 (low 16 bits).
// Wrist board: inputs 16 input-register statuses from 0, 16 holding-register
// statuses from 32, 16 input-register values from 64 (u16); outputs slave
// address 0, input/holding update flags 2/4, 16 holding-register values from
// 6, LED 38 (u16), baud rate 40, input/holding starting addresses 44/48 (u32).
// A register list with fewer than 16 entries is refused: nothing is copied
// for that record and refused_copies() counts it.
// Force/torque sensor: inputs input word 0, channels 2..12 (u16), linear
// acceleration 14/18/22, angular velocity 26/30/34, IMU temperature 38,
// ambient temperature 42 (floats); output word 0 (u16).
#include <cstdint>
#include <string>

#include "params_base.h"
#include "slave_base.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver {

// The shared parameter-file operations of the four board slaves.
using EcBoardCommon = EcParamSlave<ParamsBase>;

class EcBrakingBoardSlave : public EcBoardCommon, public BrakingBoardSlave {
public:
  EcBrakingBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  void CopyPDOFromEthercatToProtobuf(pdo::BrakingBoardEthercatRead& read) override;
  void CopyPDOFromProtobufToEthercat(const pdo::BrakingBoardEthercatWrite& write) override;
  std::string ReadFirmwareVersion() const override { return ReadFirmwareVersionText(); }
  // Objects 0x9000 and 0x9001 compared; both always run; nothing is written.
  int WriteAllSdoParameter();
  // Chip id read from the board / recorded in the file: the four 32-bit parts
  // as 8 lower-case hex digits each.
  std::string ReadUniqueId() const;
  std::string ParsedUniqueId() const;
  static std::string UniqueIdText(const std::uint32_t parts[4]);
  const std::uint16_t kCheckIndices[2] = {0x9000, 0x9001};
};

class EcUserBoardSlave : public EcBoardCommon, public UserBoardSlave {
public:
  EcUserBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  void CopyPDOFromEthercatToProtobuf(pdo::UserBoardEthercatRead& read) override;
  void CopyPDOFromProtobufToEthercat(const pdo::UserBoardEthercatWrite& write) override;
  std::string ReadFirmwareVersion() const { return ReadFirmwareVersionText(); }
  int WriteAllSdoParameter();
  const std::uint16_t kCheckIndex = 0x9000;
};

class EcWristBoardSlave : public EcBoardCommon, public WristBoardSlave {
public:
  EcWristBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  void CopyPDOFromEthercatToProtobuf(pdo::WristBoardEthercatRead& read) override;
  void CopyPDOFromProtobufToEthercat(const pdo::WristBoardEthercatWrite& write) override;
  std::string ReadFirmwareVersion() const override { return ReadFirmwareVersionText(); }
  int WriteAllSdoParameter();
  std::uint64_t refused_copies() const { return refused_copies_; }
  const std::uint16_t kCheckIndex = 0x9000;

private:
  std::uint64_t refused_copies_ = 0;
};

class EcFTSensorSlave : public EcBoardCommon, public FTSensorSlave {
public:
  EcFTSensorSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  void SetFilter(float cutoff) override;
  ParamsBase* Params() override { return &params_; }
  std::string ReadFirmwareVersion() const override { return ReadFirmwareVersionText(); }
  void ProcessEthercatMISOData() override;
  void ProcessEthercatMOSIData() override;
  int WriteAllSdoParameter();
  const std::uint16_t kCheckIndex = 0x9000;
};

}  // namespace zarnik::arm_driver
