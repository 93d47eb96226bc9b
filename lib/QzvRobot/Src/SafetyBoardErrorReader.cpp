/*
 * Turns the fault words of one safety board record into readable text. A condition bit selects a
 * fixed text or a text built from a joint or plane number, and the pieces are appended to one
 * string in a fixed order. The combined message is built only for a record in the category-0 stop
 * state, while the per-word getters work on a bare word without looking at any state. The largest
 * possible message is measured by running the same path with the bits set, so a caller can reserve
 * room once and append later without growing the string.
 */
#include "SafetyBoardErrorReader.h"

#include <array>
#include <string_view>

namespace qzv {

namespace msg = zarnik::arm_driver::msg;

namespace {
// Every text is appended in place, so that a string of enough capacity never grows.

// Bit i of a word has the text at index i; empty texts have no message.
template <std::size_t N>
void appendBitTexts(unsigned word, const std::array<std::string_view, N>& texts, std::string* out) {
  // Bits at or above N are ignored, and N is at most 11 here, so the shift stays below the width
  // of the word. For the robot texts, word 0x12 has bits 1 and 4 set and gives the joint velocity
  // text followed by the tcp position text.
  for (std::size_t i = 0; i < N; ++i) {
    if ((word >> i) & 1u) out->append(texts[i]);
  }
}

// The position in the array is the bit number, so entries can't be reordered or removed; the empty
// text keeps bit 3 occupied and the later bits aligned.
constexpr std::array<std::string_view, 11> k_robotTexts{
    "[ROBOT]Reached joint position limit. ", "[ROBOT]Reached joint velocity limit. ",
    "[ROBOT]Reached joint torque limit. ",   "",
    "[ROBOT]Reached tcp position limit. ",   "[ROBOT]Reached tcp orientation limit. ",
    "[ROBOT]Reached tcp velocity limit. ",   "[ROBOT]Reached tcp force/torque limit. ",
    "[ROBOT]Reached tcp momentum limit. ",   "[ROBOT]Reached robot power limit. ",
    "[ROBOT]Reached robot singularity. "};

constexpr std::array<std::string_view, 11> k_systemTexts{
    "[SYSTEM]MCU class b test. ",   "[SYSTEM]MCU SP monitor. ",     "[SYSTEM]MCU comm CRC. ",
    "[SYSTEM]MCU comm SOL. ",       "[SYSTEM]MCU cross check. ",    "[SYSTEM]MCU input check fault. ",
    "[SYSTEM]MCU math error. ",     "[SYSTEM]First relay stuck. ",  "[SYSTEM]Joint SOL. ",
    "[SYSTEM]Joint CRC. ",          "[SYSTEM]Mode switch while moving or enabled. "};

// Bit 1 has no text. A word of 0x0C gives the torque text and then the force text.
constexpr std::array<std::string_view, 8> k_tcpTexts{
    "TCP singularity was violated. ",       "",
    "TCP torque was violated. ",            "TCP force was violated. ",
    "TCP angular velocity was violated. ",  "TCP linear velocity was violated. ",
    "TCP Y orientation was violated. ",     "TCP X orientation was violated. "};

// Bits 0 to 2 are silent. A word of 0x28 has bits 3 and 5 set and reports bus voltage and power.
constexpr std::array<std::string_view, 6> k_powerMomentumTexts{"", "", "", "Bus voltage was violated. ",
                                                               "Momentum was violated. ", "Power was violated. "};

// These are only sentence beginnings; appendMcuXCheckFault adds the common ending, so the trailing
// space must stay.
constexpr std::array<std::string_view, 8> k_mcuInputTexts{
    "relay feedback ",          "enabling device ",        "operation mode input ", "robot emergency stop ",
    "system emergency stop ",   "reduced mode stop ",      "safeguard reset input ", "safeguard stop "};

// Joints 1 to 7 are bits 1 to 7.
void appendJntViolation(std::string_view limitText, unsigned word, std::string* out) {
  // Bit 0 is skipped. With the limit text "torque limit", word 0x0A gives "A1 violated joint
  // torque limit. A3 violated joint torque limit. ".
  for (unsigned j = 1; j <= 7; ++j) {
    if ((word >> j) & 1u) {
      out->push_back('A');
      // One character is enough because j stays below 10.
      out->push_back(static_cast<char>('0' + j));
      out->append(" violated joint ");
      out->append(limitText);
      out->append(". ");
    }
  }
}

// Planes 1 to 8 are bits 0 to 7.
void appendSafetyPlaneViolation(unsigned word, std::string* out) {
  // Word 0x81 reports planes 1 and 8, since the printed number is the bit number plus one.
  for (unsigned p = 0; p < 8; ++p) {
    if ((word >> p) & 1u) {
      out->append("Safety plane ");
      out->push_back(static_cast<char>('1' + p));
      out->append(" was violated. ");
    }
  }
}

void appendMcuXCheckFault(unsigned word, std::string* out) {
  for (std::size_t i = 0; i < k_mcuInputTexts.size(); ++i) {
    if ((word >> i) & 1u) {
      out->append(k_mcuInputTexts[i]);
      out->append("failed inter-MCU cross-check. ");
    }
  }
}
}  // namespace

// Appends without clearing, so the caller must empty the string first if it wants this record
// alone. In any state other than the category-0 stop the string is left as it was.
void SafetyBoardErrorReader::appendErrorMessage(const msg::SafetyBoardEthercatRead& r, std::string* out) {
  if (r.system_state() != msg::SafetyBoardEthercatRead::STATE_CAT_0_STOP) return;
  appendBitTexts(r.robot_fault(), k_robotTexts, out);
  appendBitTexts(r.system_fault(), k_systemTexts, out);
  appendJntViolation("position lower limit", r.joint_position_min_limit(), out);
  appendJntViolation("position upper limit", r.joint_position_max_limit(), out);
  appendJntViolation("velocity limit", r.joint_velocity_limit(), out);
  appendJntViolation("torque limit", r.joint_torque_limit(), out);
  appendJntViolation("check on sequence number mismatch in communication", r.joint_sequence_number_mismatch(), out);
  appendJntViolation("check on CRC signature mismatch in communication", r.joint_crc_signature_mismatch(), out);
  appendSafetyPlaneViolation(r.safety_plane_limit(), out);
  appendBitTexts(r.tcp_limit(), k_tcpTexts, out);
  appendBitTexts(r.energy_limit(), k_powerMomentumTexts, out);
  appendMcuXCheckFault(r.safety_input_mismatch(), out);
}

std::string SafetyBoardErrorReader::getErrorMessage(const msg::SafetyBoardEthercatRead& r) {
  std::string out;
  appendErrorMessage(r, &out);
  return out;
}

// A set bit can only add text, so the record with all bits set gives the longest message. The
// state must be the category-0 stop or the result would be 0. A word newly added to
// appendErrorMessage has to be set here too, or buffers reserved from this size could grow during
// a control cycle.
std::size_t SafetyBoardErrorReader::maxErrorMessageSize() {
  msg::SafetyBoardEthercatRead r;
  r.set_system_state(msg::SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  constexpr unsigned all = 0xFFFFFFFFu;
  r.set_robot_fault(all);
  r.set_system_fault(all);
  r.set_joint_position_min_limit(all);
  r.set_joint_position_max_limit(all);
  r.set_joint_velocity_limit(all);
  r.set_joint_torque_limit(all);
  r.set_joint_sequence_number_mismatch(all);
  r.set_joint_crc_signature_mismatch(all);
  r.set_safety_plane_limit(all);
  r.set_tcp_limit(all);
  r.set_energy_limit(all);
  r.set_safety_input_mismatch(all);
  return getErrorMessage(r).size();
}

std::string SafetyBoardErrorReader::getRobotErrorMessage(unsigned word) {
  std::string out;
  appendBitTexts(word, k_robotTexts, &out);
  return out;
}

std::string SafetyBoardErrorReader::getSystemErrorMessage(unsigned word) {
  std::string out;
  appendBitTexts(word, k_systemTexts, &out);
  return out;
}

// The limit text goes in the middle of the sentence, after "violated joint " and before the full
// stop, so it should carry neither.
std::string SafetyBoardErrorReader::getJntViolationMessage(const std::string& limitText, unsigned word) {
  std::string out;
  appendJntViolation(limitText, word, &out);
  return out;
}

std::string SafetyBoardErrorReader::getSafetyPlaneViolationMessage(unsigned word) {
  std::string out;
  appendSafetyPlaneViolation(word, &out);
  return out;
}

std::string SafetyBoardErrorReader::getTCPViolationMessage(unsigned word) {
  std::string out;
  appendBitTexts(word, k_tcpTexts, &out);
  return out;
}

std::string SafetyBoardErrorReader::getPowerMomentumViolationMessage(unsigned word) {
  std::string out;
  appendBitTexts(word, k_powerMomentumTexts, &out);
  return out;
}

std::string SafetyBoardErrorReader::getMcuXCheckFaultMessage(unsigned word) {
  std::string out;
  appendMcuXCheckFault(word, &out);
  return out;
}

}  // namespace qzv
