#include "SafetyBoardErrorReader.h"

#include <array>
#include <string_view>

namespace qzv {

namespace {
// Bit i of a word has the text at index i; empty texts have no message.
template <std::size_t N>
std::string bitTexts(unsigned word, const std::array<std::string_view, N>& texts) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if ((word >> i) & 1u) out += texts[i];
  }
  return out;
}
}  // namespace

std::string SafetyBoardErrorReader::getErrorMessage(const zarnik::arm_driver::msg::SafetyBoardEthercatRead& r) {
  if (r.system_state() != zarnik::arm_driver::msg::SafetyBoardEthercatRead::STATE_CAT_0_STOP) return {};
  std::string out;
  if (r.robot_fault() != 0) out += getRobotErrorMessage(r.robot_fault());
  if (r.system_fault() != 0) out += getSystemErrorMessage(r.system_fault());
  if (r.joint_position_min_limit() != 0) out += getJntViolationMessage("position lower limit", r.joint_position_min_limit());
  if (r.joint_position_max_limit() != 0) out += getJntViolationMessage("position upper limit", r.joint_position_max_limit());
  if (r.joint_velocity_limit() != 0) out += getJntViolationMessage("velocity limit", r.joint_velocity_limit());
  if (r.joint_torque_limit() != 0) out += getJntViolationMessage("torque limit", r.joint_torque_limit());
  if (r.joint_sequence_number_mismatch() != 0)
    out += getJntViolationMessage("check on sequence number mismatch in communication", r.joint_sequence_number_mismatch());
  if (r.joint_crc_signature_mismatch() != 0)
    out += getJntViolationMessage("check on CRC signature mismatch in communication", r.joint_crc_signature_mismatch());
  if (r.safety_plane_limit() != 0) out += getSafetyPlaneViolationMessage(r.safety_plane_limit());
  if (r.tcp_limit() != 0) out += getTCPViolationMessage(r.tcp_limit());
  if (r.energy_limit() != 0) out += getPowerMomentumViolationMessage(r.energy_limit());
  if (r.safety_input_mismatch() != 0) out += getMcuXCheckFaultMessage(r.safety_input_mismatch());
  return out;
}

std::string SafetyBoardErrorReader::getRobotErrorMessage(unsigned word) {
  static constexpr std::array<std::string_view, 11> k{
      "[ROBOT]Reached joint position limit. ", "[ROBOT]Reached joint velocity limit. ",
      "[ROBOT]Reached joint torque limit. ",   "",
      "[ROBOT]Reached tcp position limit. ",   "[ROBOT]Reached tcp orientation limit. ",
      "[ROBOT]Reached tcp velocity limit. ",   "[ROBOT]Reached tcp force/torque limit. ",
      "[ROBOT]Reached tcp momentum limit. ",   "[ROBOT]Reached robot power limit. ",
      "[ROBOT]Reached robot singularity. "};
  return bitTexts(word, k);
}

std::string SafetyBoardErrorReader::getSystemErrorMessage(unsigned word) {
  static constexpr std::array<std::string_view, 11> k{
      "[SYSTEM]MCU class b test. ",   "[SYSTEM]MCU SP monitor. ",     "[SYSTEM]MCU comm CRC. ",
      "[SYSTEM]MCU comm SOL. ",       "[SYSTEM]MCU cross check. ",    "[SYSTEM]MCU input check fault. ",
      "[SYSTEM]MCU math error. ",     "[SYSTEM]First relay stuck. ",  "[SYSTEM]Joint SOL. ",
      "[SYSTEM]Joint CRC. ",          "[SYSTEM]Mode switch while moving or enabled. "};
  return bitTexts(word, k);
}

std::string SafetyBoardErrorReader::getJntViolationMessage(const std::string& limitText, unsigned word) {
  std::string out;
  for (unsigned j = 1; j <= 7; ++j) {
    if ((word >> j) & 1u) {
      out += 'A';
      out += std::to_string(j);
      out += " violated joint ";
      out += limitText;
      out += ". ";
    }
  }
  return out;
}

std::string SafetyBoardErrorReader::getSafetyPlaneViolationMessage(unsigned word) {
  std::string out;
  for (unsigned p = 0; p < 8; ++p) {
    if ((word >> p) & 1u) {
      out += "Safety plane ";
      out += std::to_string(p + 1);
      out += " was violated. ";
    }
  }
  return out;
}

std::string SafetyBoardErrorReader::getTCPViolationMessage(unsigned word) {
  static constexpr std::array<std::string_view, 8> k{
      "TCP singularity was violated. ",       "",
      "TCP torque was violated. ",            "TCP force was violated. ",
      "TCP angular velocity was violated. ",  "TCP linear velocity was violated. ",
      "TCP Y orientation was violated. ",     "TCP X orientation was violated. "};
  return bitTexts(word, k);
}

std::string SafetyBoardErrorReader::getPowerMomentumViolationMessage(unsigned word) {
  static constexpr std::array<std::string_view, 6> k{"", "", "", "Bus voltage was violated. ",
                                                     "Momentum was violated. ", "Power was violated. "};
  return bitTexts(word, k);
}

std::string SafetyBoardErrorReader::getMcuXCheckFaultMessage(unsigned word) {
  static constexpr std::array<std::string_view, 8> k{
      "relay feedback ",          "enabling device ",        "operation mode input ", "robot emergency stop ",
      "system emergency stop ",   "reduced mode stop ",      "safeguard reset input ", "safeguard stop "};
  std::string out;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if ((word >> i) & 1u) {
      out += k[i];
      out += "failed inter-MCU cross-check. ";
    }
  }
  return out;
}

}  // namespace qzv
