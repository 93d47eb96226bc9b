#pragma once
// Names of the two arm topics between helmsman and stagehand: the prefix followed
// by the arm's serial number, with every '-' of the whole name replaced by '_'
// (serial "AB-12-3" gives "zarnik_arm_state_AB_12_3" and "zarnik_arm_command_AB_12_3").
#include <algorithm>
#include <string>

namespace zarnik::middleware {

inline constexpr const char* k_armStateTopicPrefix = "zarnik_arm_state_";
inline constexpr const char* k_armCommandTopicPrefix = "zarnik_arm_command_";

inline std::string ArmTopicName(const std::string& prefix, const std::string& serialNumber) {
  std::string name = prefix + serialNumber;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}
inline std::string ArmStateTopic(const std::string& serialNumber) { return ArmTopicName(k_armStateTopicPrefix, serialNumber); }
inline std::string ArmCommandTopic(const std::string& serialNumber) { return ArmTopicName(k_armCommandTopicPrefix, serialNumber); }

}  // namespace zarnik::middleware
