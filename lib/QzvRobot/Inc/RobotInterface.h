#pragma once
// The robot hardware as the control cycle sees it. Every control cycle calls
// stepReadState first (arm state into the sensor record) and stepWriteCommand
// last (actuator record out to the arm). The derived classes are the simulated
// robot (RirIveZev) and the two links to the arm driver (ZarnikBotMiddleware1
// over the protobuf arm messages, ZarnikBotMiddleware2 over the IDL messages).
//
// The base owns what they share: the devices attached to the robot (tools, IO
// providers, motion bar, external control interface), the per-cycle safety
// check with its low-pass filters and the payload-overload detection, the
// external-interface step and the three 16-cycle confirmation pulses
// (e-stop release, operation-mode switch, power-on).
//
// Actuator record parts used here: torque_part_1 is the gravity torque,
// torque_part_2 the further (Coriolis) part, torque_part_3 the closed-loop part
// (command less parts 1 and 2 and the partial closed-loop feed-forward) and
// feedforward_torques the open-loop part of the partial closed-loop mode.
// Sensor record: safety_mode_bit holds the operation mode (0 manual, 1 auto),
// safety_field_a the safety board's system fault word, safety_field_b its robot
// fault word, safety_inputs its safety input word.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "JointSignal.h"
#include "LpfButterworth.h"
#include "ParamSet.h"
#include "QzvDeviceParams.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"
#include "RobotDevices.h"

namespace qzv {

class RobotInterface {
public:
  // Position error limits of the safety check (rad).
  static constexpr double k_maxPosDiffPosSensor = 0.17453292519943295;   // 10 deg
  static constexpr double k_maxPosDiffPosSim = 0.05235987755982989;      // 3 deg
  static constexpr double k_maxPosCrossCheckDiff = 0.031415926535897934; // 1.8 deg
  // Consecutive cycles of payload excess before an overload is declared.
  static constexpr std::uint32_t k_overloadCycles = 3000;

  RobotInterface() = default;
  virtual ~RobotInterface();
  RobotInterface(const RobotInterface&) = delete;
  RobotInterface& operator=(const RobotInterface&) = delete;

  virtual QzvSt init(const QzvRobotData& robotData);
  virtual QzvSt stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                              const ParamSet& gpioCmds, const QzvObvStateData& obv, const SystemState& state,
                              QzvUserInputData* userInput, QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates,
                              ParamSet* gpioStates, QzvExternalOut* extOut, QzvExternalIn* extIn) = 0;
  virtual QzvSt stepWriteCommand(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                                 QzvSensorData* sensor) = 0;
  /// The program ends (control thread, once per cycle from the planned end on; the cycle
  /// first brings a moving arm to rest): the interface commands the arm's planned end from
  /// its next command on. True while the arm's state does not show it ended yet (its brakes
  /// engaged), so that the cycle runs on; false when there is nothing to wait for (the
  /// default: no arm of its own to end).
  virtual bool endArm() { return false; }
  virtual QzvSt initTool();
  virtual QzvSt initGPIO();
  virtual QzvSt initMotionBar();
  virtual QzvSt initExternalInterface();
  virtual QzvSt stepTools(const QzvMultiDeviceParamSet& toolCmds, const SensorData& sensorData,
                          QzvMultiDeviceParamSet* toolStates);
  // Steps every IO provider; a provider whose step fails ends it with that
  // status. A provider whose peer is lost is raised like a tool device in fault
  // (reported once when it begins and ends, the others still stepped) and
  // fails it with QZV_FAULT.
  QzvSt stepIOProviders(const ParamSet& gpioCmds, const QzvSensorData& sensor, const SystemState& state,
                        const QzvObvStateData& obv, ParamSet* gpioStates);

  // Start a 16-cycle confirmation; callable from any thread.
  void setModeSwitchConfirmed() { m_modeSwitchPulse.store(0xFFFF); }
  void setEStopConfirmed() { m_eStopPulse.store(0xFFFF); }
  void clearEStopConfirmed() { m_eStopPulse.store(0); }
  // What is left of each pulse (one bit per cycle; 0: none running).
  std::uint16_t eStopPulse() const { return m_eStopPulse.load(); }
  std::uint16_t modeSwitchPulse() const { return m_modeSwitchPulse.load(); }
  std::uint16_t powerOnPulse() const { return m_powerOnPulse.load(); }

  // Link-encoder eccentricity correction at x for the fit (amplitude, phase, offset).
  static double getEccentricityCorrection(const SineFitParams& p, double x);
  // The tool list entry of the mounted tool, or null.
  const QzvDeviceParams* getFlangeToolParams() const;

  QzvSt stepExternalInterface(QzvExternalOut* out, QzvExternalIn* in, QzvSensorData* sensor,
                              const SystemState& state);
  // Holds a change of the external confirm byte; a non-zero value held for 20
  // more cycles confirms the e-stop release once.
  void stepExternalConfirm(std::uint8_t confirmByte);
  // True when every check passed.
  bool runSafetyCheck(const QzvSensorData& sensor, const QzvActuatorData& actuator, const QzvObvStateData& obv,
                      const SystemState& state);
  QzvSt runSafetyCheckLpf(const QzvSensorData& sensor, const QzvObvStateData& obv);
  // True when an overload was declared in this cycle.
  bool detectOverload(const QzvSensorData& sensor, const QzvObvStateData& obv, const SystemState& state);

  // Consumes one cycle of a pulse: true while it is non-zero, then shifted right.
  static bool consumePulse(std::atomic<std::uint16_t>& pulse);

  const QzvRobotData* m_robotData = nullptr;
  std::string m_curToolName;
  int m_curTcpIndex = 0;
  QzvRobotType m_robotType = QzvRobotType::Unknown;
  int m_missedCmdCount = 0;
  int m_maxMissedCmdGap = 0;
  std::vector<std::unique_ptr<QzvDeviceBase>> m_tools;
  std::unique_ptr<QzvMotionBarBase> m_motionBar;
  std::unique_ptr<QzvExternalInterfaceBase> m_externalInterface;
  std::vector<std::unique_ptr<GPIOBase>> m_gpios;
  DigitalImage m_digitalIn{};
  DigitalImage m_digitalOut{};
  std::uint32_t m_overloadCounter = 0;
  std::vector<LpfButterworth<double>> m_tcpSpeedFilters;
  Eigen::VectorXd m_tcpSpeedFiltered;
  std::vector<LpfButterworth<double>> m_jntVelFilters;
  Eigen::VectorXd m_jntVelFiltered;
  std::vector<LpfButterworth<double>> m_jntTorqueFilters;
  Eigen::VectorXd m_jntTorqueFiltered;
  ProfinetSlaveStateData m_profinetState;
  ProfinetSlaveCmdData m_profinetCmd;
  std::unique_ptr<RobotInternalDeviceInterface> m_internalDevice;
  std::uint8_t m_extConfirmCur = 0;
  std::uint8_t m_extConfirmLast = 0;
  bool m_extConfirmCounting = false;
  int m_extConfirmCount = 0;
  int m_extConfirmStep = 1;
  bool m_powerOnPulseUsed = false;
  bool m_safetyBoardNormal = false;
  // Set by stepTools when every device was stepped but one is in fault: the
  // read-state step then completes (the arm's state stays fresh) and fails.
  bool m_toolFaultRaised = false;
  // Set by stepIOProviders in the same way for an IO provider in fault.
  bool m_ioFaultRaised = false;

protected:
  bool simulated() const { return m_robotType != QzvRobotType::Zarnik; }
  // Confirmation pulses: set from any thread, consumed by the cycle.
  std::atomic<std::uint16_t> m_eStopPulse{0};
  std::atomic<std::uint16_t> m_modeSwitchPulse{0};
  std::atomic<std::uint16_t> m_powerOnPulse{0};
  // Control cycles seen by stepReadState; paces repeated messages.
  std::uint64_t m_cycle = 0;

private:
  // Reports a change of the device's fault once; true while it is in fault.
  static bool raiseDeviceFault(DeviceFault& dev, const std::string& name);
  std::uint64_t m_safetyMsgCycle = 0;
  std::uint64_t m_overloadMsgCycle = 0;
};

}  // namespace qzv
