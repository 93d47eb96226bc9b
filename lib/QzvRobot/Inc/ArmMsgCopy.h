#pragma once
// Copies of the arm messages that keep the destination's sub-messages and
// repeated storage, so that once the destination has the source's shape a copy
// allocates nothing (the library's CopyFrom of the whole message frees and
// rebuilds every sub-message). A sub-message the source lacks stays present in
// the destination, emptied; a joint's control mode allocates only when it
// changes. Every field of the schemas is copied (a test fills them all).
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"

namespace qzv {

void copyArmMsg(const zarnik::arm_driver::msg::ArmState& src, zarnik::arm_driver::msg::ArmState* dst);
void copyArmMsg(const zarnik::arm_driver::msg::ArmCommand& src, zarnik::arm_driver::msg::ArmCommand* dst);

}  // namespace qzv
