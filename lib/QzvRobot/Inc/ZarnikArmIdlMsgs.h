#pragma once
// The IDL arm messages (module zarnik_arm_msgs::msg) and their type supports.
// The classes are generated from idl/ZarnikArmMsgs.idl by fastddsgen; on the
// wire they are named "zarnik_arm_msgs::msg::dds_::ArmState_" and
// "zarnik_arm_msgs::msg::dds_::ArmCommand_". Here they get their plain names.
//
// The type supports announce the largest payload as body plus the 4-byte
// encapsulation header (357 bytes for ArmCommand, 26516 for ArmState, counting
// at most 100 log lines of 255 characters). Decoding a damaged sample never
// throws into the DDS library: a payload that ends early or holds a boolean
// other than 0 or 1 is refused (false) and reported.
#include <atomic>
#include <cstdint>

#include "ZarnikArmMsgsPubSubTypes.h"

namespace zarnik_arm_msgs::msg {

using ArmDriver = dds_::ArmDriver_;
using UserBoardCommand = dds_::UserBoardCommand_;
using UserBoardState = dds_::UserBoardState_;
using SafetyBoardState = dds_::SafetyBoardState_;
using BaseIMU = dds_::BaseIMU_;
using JointCommand = dds_::JointCommand_;
using JointState = dds_::JointState_;
using ArmTool = dds_::ArmTool_;
using WristInterfaceBoardCommand = dds_::WristInterfaceBoardCommand_;
using WristInterfaceBoardState = dds_::WristInterfaceBoardState_;
using WristSensorBoardCommand = dds_::WristSensorBoardCommand_;
using WristSensorBoardState = dds_::WristSensorBoardState_;
using UserInterfacePrompt = dds_::UserInterfacePrompt_;
using UserInterfaceResponse = dds_::UserInterfaceResponse_;
using ArmCommand = dds_::ArmCommand_;
using ArmState = dds_::ArmState_;

inline constexpr std::size_t k_jointCount = 7;

class ArmCommandPubSubType : public dds_::ArmCommand_PubSubType {
public:
  ArmCommandPubSubType();
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  // Samples refused by serialize or deserialize so far.
  std::uint64_t refused() const { return m_refused.load(); }

private:
  std::atomic<std::uint64_t> m_refused{0};
};

class ArmStatePubSubType : public dds_::ArmState_PubSubType {
public:
  ArmStatePubSubType();
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::uint64_t refused() const { return m_refused.load(); }

private:
  std::atomic<std::uint64_t> m_refused{0};
};

}  // namespace zarnik_arm_msgs::msg
