#pragma once
// The DH gripper over its Modbus RTU registers ("TOOL_GRIPPER_DAHUAN_MODBUS"):
// initialisation 256/512, force 257, position 259, clamp state 513, width 514.
// A worker ("GripperDahuanModbus-Gripper", 30 ms) does all bus traffic; the
// step only hands the targets over and publishes the newest decoded status. On
// a simulated robot without "enableInSimulator" a model of the fingers answers.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "GripperBase.h"
#include "ModbusMaster.h"

namespace qzv {

class GripperDahuanModbus : public GripperBase {
public:
  // Default age bound of the last good exchange ("linkStaleMs"): a cycle takes four transactions of up to 100 ms.
  static constexpr int k_defaultStaleMs = 500;
  static constexpr const char* k_modbusMasterType = "MODBUS_RTU";
  static constexpr std::uint16_t k_regInit = 0x0100;
  static constexpr std::uint16_t k_regForce = 0x0101;
  static constexpr std::uint16_t k_regPosition = 0x0103;
  static constexpr std::uint16_t k_regInitState = 0x0200;
  static constexpr std::uint16_t k_regClampState = 0x0201;
  static constexpr std::uint16_t k_regWidth = 0x0202;
  static constexpr std::uint16_t k_initCommand = 0xA5;
  static constexpr int k_failureLimit = 40;
  static constexpr int k_initPolls = 100;
  static constexpr int k_initPollMs = 200;
  static constexpr int k_loopMs = 30;
  static const std::string k_clampState;

  GripperDahuanModbus() { m_motionWord = k_clampUnknown; }
  // Stops and joins the worker before the master goes.
  ~GripperDahuanModbus() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // Register values for the current targets.
  std::uint16_t positionValue();
  std::uint16_t forceValue();
  bool initialised() const { return m_initialised.load(); }

private:
  std::uint16_t positionValueOf(const Targets& t) const;
  std::uint16_t forceValueOf(const Targets& t) const;
  friend class GripperBase;  // starts the worker on the serial link
  QzvSt initComm(const std::string& port, int baudrate);
  QzvSt initialize();
  // One register read; *value is written only when the read succeeded.
  QzvSt recvState(std::uint16_t reg, std::uint16_t* value, bool* got);
  QzvSt sendCmd(std::uint16_t reg, std::uint16_t value);
  QzvSt sendCmd();
  QzvSt recvState();
  // The force and position registers from the worker's targets.
  QzvSt setTargetForce();
  QzvSt setTargetWidth();
  // One register read each, decoded when it came.
  QzvSt getCurrentWidth();
  QzvSt getClampState();
  void decodeClampState(std::uint16_t clamp);
  void controlSimulatedGripper();
  void threadGripper();

  static constexpr std::uint16_t k_clampUnknown = 255;  // no clamp state read yet
  std::unique_ptr<ModbusMasterBase> m_master;
  int m_slave = 1;
  double m_widthScale = 0.0;
  double m_forceScale = 0.0;
  std::atomic<bool> m_initialised{false};
  int m_readFailures = 0;
  int m_writeFailures = 0;
  bool m_replyMissed = false;  // worker only: a read of this cycle met no reply
};

}  // namespace qzv
