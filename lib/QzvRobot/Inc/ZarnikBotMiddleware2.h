#pragma once
// The real arm over the IDL arm messages through CommNodeMiddleware2, for arm
// drivers that speak them. Joint values cross the link in the arm driver's
// convention (MDH) and are converted with the per-joint table read from the
// robot's URDF. The arm driver's confirmation prompts (power on, e-stop
// release, operational-mode switch) are answered yes by the link itself, each
// with a warning. This link serves arms of exactly seven joints.
//
// The arm command is kept in the controller's convention from cycle to cycle
// (fields a control mode does not write keep their values); each cycle a copy
// is converted to MDH and published, so no field is converted twice.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ArmLinkParts.h"
#include "CommNodeMiddleware2.h"
#include "LpfButterworth.h"
#include "RobotInterface.h"
#include "ZarnikArmMsgsUtility.h"

namespace qzv {

// The gripper exchange over the wrist board is not carried by this link.
class Middleware2Device : public ArmMessageDevice<zarnik_arm_msgs::msg::ArmCommand, zarnik_arm_msgs::msg::ArmState> {
public:
  QzvSt sendCmd() override { return QZV_FAULT; }
  QzvSt recvState() override { return QZV_FAULT; }
};

class ZarnikBotMiddleware2 : public RobotInterface {
public:
  static constexpr int k_jointCount = 7;

  ZarnikBotMiddleware2();
  ~ZarnikBotMiddleware2() override;

  QzvSt init(const QzvRobotData& robotData) override;
  QzvSt stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                      const ParamSet& gpioCmds, const QzvObvStateData& obv, const SystemState& state,
                      QzvUserInputData* userInput, QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates,
                      ParamSet* gpioStates, QzvExternalOut* extOut, QzvExternalIn* extIn) override;
  QzvSt stepWriteCommand(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                         QzvSensorData* sensor) override;

  QzvSt initArmCmd();
  QzvSt setToolInfoForArmDriver();
  QzvRobotHWStatus updateHardwareState(QzvRobotHWCmd cmd, QzvRobotHWStatus status);
  bool checkJointNormalOperation();
  QzvSt requestInternalSensorInfo(const zarnik_arm_msgs::msg::ArmState& state, QzvSensorData* sensor);
  // False when a joint's control mode is unknown (that joint keeps its command).
  bool QzvActuatorDataToArmCommandMsg(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                                      zarnik_arm_msgs::msg::ArmCommand* command);
  QzvSt setErrorMessageToExtInterface(QzvExternalOut* out);

  JointVelocityMerge m_velocities;
  bool m_safetyCheckEnabled = false;
  CommNodeMiddleware2 m_comm;
  int m_lastSystemInput = 0;
  std::array<std::uint32_t, 7> m_channelA{};
  std::array<std::uint32_t, 7> m_channelB{};
  std::uint64_t m_firstServoCycle = 0;
  zarnik_arm_msgs::msg::ArmCommand m_armCommand;
  zarnik_arm_msgs::msg::ArmState m_armState;
  std::vector<zarnik_arm_msgs::MdhToRcaCoordinateTransform> m_jointTable;
  std::uint8_t m_lastSafetyState = 0;
  std::unique_ptr<InhandRouter> m_router;
  Eigen::VectorXd m_torqueBias;
  // Low 32 bits of the servo cycle of the arm state the last command was computed from.
  std::uint32_t m_cmdStateServoCycle = 0;

private:
  zarnik_arm_msgs::msg::ArmCommand m_mdhCommand;
  std::uint64_t m_safetyFailMsgCycle = 0;
  std::uint64_t m_versionMsgCycle = 0;
  std::uint64_t m_promptMsgCycle[3] = {0, 0, 0};
  std::uint64_t m_missedMsgCycle = 0;
  std::uint64_t m_logMsgCycle = 0;
  std::uint64_t m_modeMsgCycle = 0;
  std::uint64_t m_actuatorMsgCycle = 0;
};

}  // namespace qzv
