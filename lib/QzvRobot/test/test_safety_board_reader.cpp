// Safety-board fault words to the operator's text.
#include <gtest/gtest.h>

#include "SafetyBoardErrorReader.h"

namespace qzv {
namespace {

using Read = zarnik::arm_driver::msg::SafetyBoardEthercatRead;

// Base record for the tests that expect text: getErrorMessage reports fault words only in this
// state, so a test sets its faults on top. With no fault word set the message stays empty.
Read cat0() {
  Read r;
  r.set_system_state(Read::STATE_CAT_0_STOP);
  return r;
}

TEST(SafetyBoardErrorReader, NothingOutsideACategoryZeroStop) {
  Read r;
  r.set_system_state(Read::STATE_CAT_1_STOP);
  // Bits 0 to 10 are all set, and several of them have a text, so the empty result can only come
  // from the system state.
  r.set_robot_fault(0x7FF);
  r.set_tcp_limit(0xFF);
  EXPECT_EQ(SafetyBoardErrorReader::getErrorMessage(r), "");
  Read c = cat0();
  c.set_robot_fault(0x8);  // joint current limit has no message
  EXPECT_EQ(SafetyBoardErrorReader::getErrorMessage(c), "");
  EXPECT_EQ(SafetyBoardErrorReader::getErrorMessage(cat0()), "");
}

// The expected text follows the reader's own order of words (robot, system, joint, energy, input
// mismatch), not the order of the setters here.
TEST(SafetyBoardErrorReader, WordsInOrderAndBitsAscending) {
  Read r = cat0();
  r.set_robot_fault(0x3);
  // The bit number is the joint number: 0x6 is bits 1 and 2, hence A1 and A2.
  r.set_joint_velocity_limit(0x6);
  r.set_safety_input_mismatch(0x81);
  // Six bits give only three texts; 0x7 alone gives none in the next test, so bits 3 to 5 carry
  // them.
  r.set_energy_limit(0x3F);
  r.set_system_fault(0x400);
  EXPECT_EQ(SafetyBoardErrorReader::getErrorMessage(r),
            "[ROBOT]Reached joint position limit. [ROBOT]Reached joint velocity limit. "
            "[SYSTEM]Mode switch while moving or enabled. "
            "A1 violated joint velocity limit. A2 violated joint velocity limit. "
            "Bus voltage was violated. Momentum was violated. Power was violated. "
            "relay feedback failed inter-MCU cross-check. safeguard stop failed inter-MCU cross-check. ");
}

TEST(SafetyBoardErrorReader, EachWordsTexts) {
  struct Case {
    std::string got, want;
  };
  // Joints and planes count differently: bit 0 names no joint, so 0x1 | 0x80 yields A7 alone,
  // while plane bit 0 is plane 1, so 0x81 yields planes 1 and 8.
  const Case cases[] = {
      {SafetyBoardErrorReader::getJntViolationMessage("velocity limit", 0x8), "A3 violated joint velocity limit. "},
      {SafetyBoardErrorReader::getJntViolationMessage("torque limit", 0x1 | 0x80), "A7 violated joint torque limit. "},
      {SafetyBoardErrorReader::getSafetyPlaneViolationMessage(0x81),
       "Safety plane 1 was violated. Safety plane 8 was violated. "},
      {SafetyBoardErrorReader::getTCPViolationMessage(0x3), "TCP singularity was violated. "},
      {SafetyBoardErrorReader::getTCPViolationMessage(0xC0),
       "TCP Y orientation was violated. TCP X orientation was violated. "},
      {SafetyBoardErrorReader::getMcuXCheckFaultMessage(0x8), "robot emergency stop failed inter-MCU cross-check. "},
      {SafetyBoardErrorReader::getSystemErrorMessage(0x81), "[SYSTEM]MCU class b test. [SYSTEM]First relay stuck. "},
      {SafetyBoardErrorReader::getRobotErrorMessage(0x400 | 0x800), "[ROBOT]Reached robot singularity. "},
      {SafetyBoardErrorReader::getPowerMomentumViolationMessage(0x7), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  Read r = cat0();
  r.set_joint_sequence_number_mismatch(0x2);
  r.set_joint_crc_signature_mismatch(0x4);
  // Set last but reported first: position limits precede the communication mismatches.
  r.set_joint_position_min_limit(0x10);
  EXPECT_EQ(SafetyBoardErrorReader::getErrorMessage(r),
            "A4 violated joint position lower limit. "
            "A1 violated joint check on sequence number mismatch in communication. "
            "A2 violated joint check on CRC signature mismatch in communication. ");
}

}  // namespace
}  // namespace qzv
