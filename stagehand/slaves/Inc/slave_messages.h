#pragma once
// The per-slave process-data messages of the slave layer: one read message per
// slave kind (what the slave reports each cycle) and one write message per
// kind that takes commands, and the arm state and command the safety board
// slave takes its monitored data from. They are the generated arm messages
// (target ZarnikArmMsgs) included below, named here in the namespace pdo for
// the slave code.
// Repeated fields keep their length, so a message that came with fewer
// entries than the board has can be told apart and refused.
#include <cstddef>
#include <cstdint>

#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_tool.pb.h"
#include "zarnik/arm_driver/msg/braking_board/braking_board_ethercat_read.pb.h"
#include "zarnik/arm_driver/msg/braking_board/braking_board_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/joint/joint_ethercat_read.pb.h"
#include "zarnik/arm_driver/msg/joint/joint_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/safety_board/safety_board_ethercat_read.pb.h"
#include "zarnik/arm_driver/msg/safety_board/safety_board_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/user_board/user_board_ethercat_read.pb.h"
#include "zarnik/arm_driver/msg/user_board/user_board_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/wrist_board/wrist_board_ethercat_read.pb.h"
#include "zarnik/arm_driver/msg/wrist_board/wrist_board_ethercat_write.pb.h"

namespace zarnik::arm_driver::pdo {

using namespace msg;

constexpr std::uint32_t kSafetyStateSync = msg::SafetyBoardEthercatRead::STATE_SYNC;
constexpr std::size_t kWristRegisterCount = 16;

// Sizes the three register lists of a wrist board read message to the board's
// 16 registers (done once, outside the cycle).
inline void ResizeWristRead(WristBoardEthercatRead& m) {
  m.mutable_input_register_update_status()->Resize(static_cast<int>(kWristRegisterCount), 0u);
  m.mutable_holding_register_update_status()->Resize(static_cast<int>(kWristRegisterCount), 0u);
  m.mutable_input_register_value()->Resize(static_cast<int>(kWristRegisterCount), 0u);
}

}  // namespace zarnik::arm_driver::pdo
