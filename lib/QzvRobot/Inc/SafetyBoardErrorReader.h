#pragma once
// Turns the fault words of the safety board into one text for the operator:
// for each set bit, in ascending bit order, that bit's message, each ending in
// ". ". Bits without a message are ignored.
#include <cstddef>
#include <string>

#include "zarnik/arm_driver/msg/safety_board/safety_board_ethercat_read.pb.h"

namespace qzv {

class SafetyBoardErrorReader {
public:
  virtual ~SafetyBoardErrorReader() = default;

  // Empty unless the board reports a category-0 stop (system state 40).
  static std::string getErrorMessage(const zarnik::arm_driver::msg::SafetyBoardEthercatRead& read);
  // Appends that text to *out; allocates nothing while out's capacity holds it
  // (maxErrorMessageSize() always does), so the control cycle may call it.
  static void appendErrorMessage(const zarnik::arm_driver::msg::SafetyBoardEthercatRead& read, std::string* out);
  // Length of the longest text: every fault bit set.
  static std::size_t maxErrorMessageSize();
  static std::string getRobotErrorMessage(unsigned word);
  static std::string getSystemErrorMessage(unsigned word);
  static std::string getJntViolationMessage(const std::string& limitText, unsigned word);
  static std::string getSafetyPlaneViolationMessage(unsigned word);
  static std::string getTCPViolationMessage(unsigned word);
  static std::string getPowerMomentumViolationMessage(unsigned word);
  static std::string getMcuXCheckFaultMessage(unsigned word);
};

}  // namespace qzv
