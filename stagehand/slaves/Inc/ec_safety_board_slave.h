#pragma once
// The arm's safety board (product code 0x40000): reports the board's state,
// faults and limit flags, passes the control word down, and sends the board
// what it monitors independently: each joint's safety-frame words, raw link
// position and torque, and the mounted tool's mass, centre of mass and tool
// centre point in the frame of link 7.
//
// Inputs: status 0, user input/output a 2/4, b 6/8, robot fault 10, system
// fault 12 (u16); system state 16, safety input 17, limit flags 22..28,
// sequence mismatch 29, CRC mismatch 30 (u8). Outputs: control word 0 (u16);
// per joint i: safety header 2+4i, CRC 30+4i (u32), raw link position 58+4i,
// torque 86+4i (float); tool mass x1000 114 (u16), centre of mass 116..120,
// tool centre point 122..126 (x1000, i16; out of range or NaN: -32768).
#include <cstdint>
#include <string>
#include <vector>

#include "safety_board_params.h"
#include "slave_base.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver {

class EcSafetyBoardSlave : public EcParamSlave<SafetyBoardParams>, public SafetyBoardSlave {
public:
  static constexpr std::size_t kMaxJoints = 7;

  EcSafetyBoardSlave(std::uint16_t slaveIndex, const EC_T_CFG_SLAVE_INFO* record);
  ~EcSafetyBoardSlave() override = default;

  void CopyPDOFromEthercatToProtobuf(pdo::SafetyBoardEthercatRead& read) override;
  void CopyPDOFromProtobufToEthercat(const pdo::SafetyBoardEthercatWrite& write) override;
  void UpdateMonitoredStates(const pdo::ArmState* state, const pdo::ArmCommand* command,
                             const std::vector<JointSlave*>& joints) override;
  void TriggerFault() override { fault_trigger_ = true; }
  std::uint32_t ReadProcessorFaultCode() override;
  std::uint8_t ReadSafetyInputMismatch() override;

  void CopyJointDataToSafetyBoard(const pdo::ArmState* state, const std::vector<JointSlave*>& joints);
  void CopyToolDataToSafetyBoard(const pdo::ArmCommand* command);
  void UpdateToolSafetyData(const pdo::ArmCommand* command);

  // Set-up (main thread): a load ends with the compatibility test and the check of
  // the file's CRC reference against the parameters.
  int LoadSafetyFunctionsParameterFile(const std::string& path, unsigned slaveIndex, const std::string& slaveName);
  int WriteAllSdoParameter();
  std::string ReadFirmwareVersion() const { return ReadFirmwareVersionText(); }

  float tool_mass() const { return tool_mass_; }
  const float* tool_com_in_frame7() const { return tool_com_; }
  const float* tool_tcp_in_frame7() const { return tool_tcp_; }

  // A coordinate x1000 as the board receives it (out of int16 range or NaN: -32768).
  static std::int16_t CoordinateWord(float value);

protected:
  int FinishLoad(bool scrambled) override;

private:
  int CheckCrc(const char* format);

  bool fault_trigger_ = false;
  std::uint32_t last_system_state_ = pdo::kSafetyStateSync;
  float tool_mass_ = 0.0f;
  float tool_tcp_[3] = {0, 0, 0};
  float tool_com_[3] = {0, 0, 0};
};

}  // namespace zarnik::arm_driver
