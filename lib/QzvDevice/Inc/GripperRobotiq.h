#pragma once
// The Robotiq gripper ("TOOL_GRIPPER_ROBOTIQ") over Modbus RTU (slave 9):
// command registers from 1000, status registers from 2000, three each. A
// worker ("RobotiqGripper-Gripper", 30 ms) does all Modbus traffic and alone
// decodes the status registers; it publishes one report per exchange (the
// decoded status, the time of the last good reply, replies missed in a row).
// The step only hands the targets over and publishes the newest report. A
// gripper that misses "linkMissedReplies" replies in a row (default 3) or whose
// last good reply is older than "linkStaleMs" (default 300 ms: one exchange
// takes a loop period, two pauses and up to two reply waits) is a fault of the
// device, raised through the robot interface. On a simulated robot without
// "enableInSimulator" a model of the fingers answers.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "GripperBase.h"
#include "ModbusMaster.h"

namespace qzv {

class GripperRobotiq : public GripperBase {
public:
  static constexpr const char* k_modbusMasterType = "MODBUS_RTU";
  static constexpr std::uint8_t k_slave = 9;
  static constexpr std::uint16_t k_cmdAddress = 1000;
  static constexpr std::uint16_t k_statusAddress = 2000;
  static constexpr int k_failureLimit = 40;
  static constexpr int k_loopMs = 30;
  // The pause after each of the two requests of an exchange.
  static constexpr int k_pauseMs = 10;
  // How long initialisation waits for the gripper to report its activation.
  static constexpr int k_activationTimeoutMs = 5000;
  static constexpr std::array<std::uint16_t, 3> k_regClear = {0x0000, 0x0000, 0x0000};
  static constexpr std::array<std::uint16_t, 3> k_regActivate = {0x0100, 0x0000, 0x0000};
  static constexpr int k_defaultStaleMs = 300;

  // The status decoded from one reply, with the flags it left in force.
  struct Status {
    bool activated = false;
    bool moving = false, reachedWidth = false, reachedForce = false;
    double desiredWidth = 0.0, width = 0.0, current = 0.0;
  };
  using Report = LinkReport<Status>;
  // Decodes status registers onto the status before them (the go-to bit clear
  // keeps the motion flags).
  static Status decodeStatus(const std::uint16_t* regs, const Status& before);

  GripperRobotiq();
  // Stops and joins the worker before the master goes.
  ~GripperRobotiq() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // Unit conversions of the register bytes.
  static std::uint8_t positionRealToByte(double width);
  static double positionRegToReal(std::uint8_t pos);
  static double currentRegToReal(std::uint8_t cur);
  // Command registers for the current targets (clamped into the limits).
  QzvSt cmdToRegs(std::uint16_t* regs);

  bool activated() const { return m_activated.load(); }
  Report linkReport() const { return m_link.load(); }

private:
  QzvSt initComm();
  QzvSt sendCmd();
  QzvSt sendRegs(const std::uint16_t* regs);
  QzvSt recvRegs();
  QzvSt revState();
  // Decodes the status registers just received and publishes the report (worker only).
  void updateStates(const std::uint16_t* regs);
  void controlSimulatedGripper(const ParamSet& cmd);
  void threadGripper();

  std::unique_ptr<ModbusMasterBase> m_master;
  std::string m_port;
  double m_speedScale = 0.0;
  double m_forceScale = 0.0;
  std::atomic<bool> m_activated{false};
  LinkLimits m_limits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs};
  Report m_report;            // the worker's (and initialisation's) bookkeeping
  LinkRecord<Report> m_link;  // written by the worker only (initialisation before it starts)
  Report m_lastReport;        // control cycle only
  int m_readFailures = 0;
  int m_writeFailures = 0;
};

}  // namespace qzv
