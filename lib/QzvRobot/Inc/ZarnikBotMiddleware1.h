#pragma once
// The real arm over the arm driver's protobuf messages (ArmState, ArmCommand)
// through CommNodeMiddleware1. stepReadState turns the newest arm state into
// the sensor record (joint values with direction, offset, eccentricity and
// spring model; safety, braking and user board; force/torque sensor; hardware
// status) and steps the devices; stepWriteCommand turns the actuator record
// into one JointCommand per joint and publishes the arm command. The sensor
// record's brake byte (`aux_status`) is 1 while the safety board's state has
// the brakes released (recovery, reduced, normal, transition, category-2 stop).
//
// The power-on confirmation is sent once per controller boot: its marker file
// ".ArmDriverConfirmed" lives in a folder that is a setting (default "/tmp/",
// cleared at boot). The marker is created exclusively, never through a
// symbolic link, readable by all and writable by its owner only. It counts only
// when it is helmsman's own (a plain file of helmsman's user with one name);
// anything else in its place is ignored with a warning that names it, and the
// confirmation is sent.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArmLinkParts.h"
#include "CommNodeMiddleware1.h"
#include "LpfButterworth.h"
#include "QzvEventQueue.h"
#include "QzvFrame.h"
#include "RobotInterface.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"

namespace qzv {

inline constexpr const char* k_eventIdLogCAT0 = "LOG_CAT0";
inline constexpr const char* k_powerOnMarkerName = ".ArmDriverConfirmed";
inline constexpr const char* k_powerOnMarkerFolder = "/tmp/";

// Posted when the safety board stops the arm in category 0.
class EventLogCAT0 : public QzvEvent {
public:
  explicit EventLogCAT0(std::string errorMessage) : QzvEvent(k_eventIdLogCAT0), m_errorMessage(std::move(errorMessage)) {}
  std::string m_errorMessage;
};

// Gripper registers over the wrist board fields of the arm messages.
class Middleware1Device
    : public ArmMessageDevice<zarnik::arm_driver::msg::ArmCommand, zarnik::arm_driver::msg::ArmState> {
public:
  QzvSt sendCmd() override;
  QzvSt recvState() override;
};

struct FtSensorHelperFunctions {
  // Removes the weight of the mass behind the sensor (robot data's force
  // sensor mass and centre of mass) from a wrench measured in the sensor frame.
  static QzvSt removeSensorGravFromRawData(const QzvFrame& sensorFrame, const QzvRobotData& robotData,
                                           Eigen::Matrix<double, 6, 1>& wrench);
};

class ZarnikBotMiddleware1 : public RobotInterface {
public:
  ZarnikBotMiddleware1();
  ~ZarnikBotMiddleware1() override;

  QzvSt init(const QzvRobotData& robotData) override;
  QzvSt stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                      const ParamSet& gpioCmds, const QzvObvStateData& obv, const SystemState& state,
                      QzvUserInputData* userInput, QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates,
                      ParamSet* gpioStates, QzvExternalOut* extOut, QzvExternalIn* extIn) override;
  QzvSt stepWriteCommand(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                         QzvSensorData* sensor) override;
  /// From the call on every command carries the planned end beside the controller's joint
  /// commands; true while the arm driver still takes joint commands (brakes released).
  bool endArm() override;
  bool armEnding() const { return m_plannedEnd; }

  // Folder of the power-on marker, ending in its separator; set before init.
  void setPowerOnMarkerFolder(std::string folder) { m_powerOnMarkerFolder = std::move(folder); }
  std::string powerOnMarkerPath() const { return m_powerOnMarkerFolder + k_powerOnMarkerName; }
  // Runs once the marker's name has been found free, right before the marker is created:
  // what another program may do in between (tests); set before init.
  void setPowerOnMarkerCreationHook(std::function<void()> hook) { m_powerOnMarkerHook = std::move(hook); }

  QzvSt setToolInfoForArmDriver();
  QzvSt initArmCmd(int jointCount);
  QzvSt initPowerOnConfirm();
  QzvSt requestInternalSensorInfo(const zarnik::arm_driver::msg::ArmState& armState, QzvSensorData* sensor);
  QzvRobotHWStatus updateHardwareState(QzvRobotHWCmd cmd, QzvRobotHWStatus status);
  bool checkJointNormalOperation();
  QzvSt getModeSwitchConfirmation(int currentMode, int requestedMode, bool enablingPressed, bool switchToAutoAllowed,
                                  bool* confirmed);
  QzvSt getEStopConfirmation(bool* confirmed);
  QzvSt setErrorMessageToExtInterface(QzvExternalOut* out);

  JointVelocityMerge m_velocities;
  bool m_jointsOperational = false;
  CommNodeMiddleware1 m_comm;
  std::uint32_t m_lastSafetyInput = 0;
  std::vector<std::uint32_t> m_lastChannelA;
  std::vector<std::uint32_t> m_lastChannelB;
  std::uint64_t m_firstServoCycle = 0;
  zarnik::arm_driver::msg::ArmCommand m_armCommand;
  zarnik::arm_driver::msg::ArmState m_armState;
  zarnik::arm_driver::msg::SafetyBoardEthercatRead m_curSafetyRead;
  zarnik::arm_driver::msg::SafetyBoardEthercatRead m_prevSafetyRead;
  int m_safetyState = -1;
  int m_prevSafetyState = -1;
  // The power-on confirmation of this boot: offered again, after a pause of
  // kPowerOnReofferCycles cycles, for as long as the safety board stays in its
  // start-up state (an arm driver that starts waiting late, or misses the
  // pulse, still gets its edge); retired once the board has left it.
  static constexpr int kPowerOnReofferCycles = 100;
  bool m_powerOnArmed = false;
  int m_powerOnPause = 0;
  std::string m_errorMessage;  // room for the longest text from init on
  std::shared_ptr<QzvCyclePost> m_cat0Post;  // the CAT0 records on the process event queue, made at init
  std::unique_ptr<InhandRouter> m_router;
  Eigen::VectorXd m_torqueResidual;
  std::uint32_t m_brakingStatus = 0;
  std::uint32_t m_prevBrakingStatus = 0;
  // Low 32 bits of the servo cycle of the arm state the last command was computed from.
  std::uint32_t m_cmdStateServoCycle = 0;
  // True while no arm state has arrived for the configured time (the arm driver is gone).
  bool armDriverLost() const { return m_armDriverLost; }
  // Takeover grace of that time-out: from the first arrived arm state, a silence
  // is not yet the lost arm driver until the hardware status reaches Running
  // (helmsman holds the arm), k_armStateGraceCycles control cycles have run or
  // k_armStateGraceMs have passed, whichever comes first; from then on the
  // time-out stands.
  static constexpr std::uint64_t k_armStateGraceCycles = 1000;
  static constexpr std::int64_t k_armStateGraceMs = 2000;
  bool armStateTimeoutArmed() const { return m_armStateTimeoutArmed; }

private:
  QzvSt checkRobotData(const QzvRobotData& robotData) const;

  std::string m_powerOnMarkerFolder = k_powerOnMarkerFolder;
  std::function<void()> m_powerOnMarkerHook;
  std::uint64_t m_missedMsgCycle = 0;
  std::uint64_t m_safetyFailMsgCycle = 0;
  std::uint64_t m_jointCountMsgCycle = 0;
  std::uint64_t m_actuatorMsgCycle = 0;
  std::int64_t m_armStateTimeoutNs = 20000000;
  bool m_armDriverLost = false;
  bool m_plannedEnd = false;  // the program ends: the commands carry the arm's planned end
  bool m_armStateTimeoutArmed = false;
  std::uint64_t m_firstStateCycle = 0;
  std::int64_t m_firstStateNs = 0;
};

}  // namespace qzv
