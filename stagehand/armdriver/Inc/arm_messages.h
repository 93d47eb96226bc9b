#pragma once
// The arm messages the driver core works on (generated from the shared schemas).
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_driver.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"

namespace zarnik::arm_driver {
using msg::ArmCommand;
using msg::ArmEthercatWrite;
using msg::ArmState;
using msg::ArmTool;
using msg::FTSensorCommand;
using msg::FTSensorEthercatRead;
using msg::JointCommand;
using msg::JointEthercatRead;
using msg::JointEthercatWrite;
using msg::SafetyBoardEthercatRead;
using msg::SafetyBoardEthercatWrite;
using ArmDriverMsg = msg::ArmDriver;
}  // namespace zarnik::arm_driver
