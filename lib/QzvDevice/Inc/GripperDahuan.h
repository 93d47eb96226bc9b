#pragma once
// The DH gripper over its own serial frames ("TOOL_GRIPPER_DAHUAN"): 14-byte
// frames FF FE FD FC 01 <register> .. <value> .. FB, set frames confirmed by
// their echo. A worker ("GripperDahuan-Gripper", 30 ms) does all serial
// traffic; the step only hands the targets over and publishes the newest
// decoded status. On a simulated robot without "enableInSimulator" a model of
// the fingers answers.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "GripperBase.h"
#include "SerialPortComm.h"

namespace qzv {

class GripperDahuan : public GripperBase {
public:
  // Default age bound of the last good exchange ("linkStaleMs"): a cycle may take five replies of up to 200 ms.
  static constexpr int k_defaultStaleMs = 1500;
  using Frame = std::array<std::uint8_t, 14>;
  static constexpr Frame k_initGetCmd = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdNotResInitSuccessful = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_initCmd = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x08, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdSetForce = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x05, 0x02, 0x01, 0x00, 0x1E, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdSetWidth = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x06, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdGetForce = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdGetWidth = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x06, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFB};
  static constexpr Frame k_cmdGetClampState = {0xFF, 0xFE, 0xFD, 0xFC, 0x01, 0x0F, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFB};
  // How long one reply may take.
  static constexpr int k_replyTimeoutMs = 200;
  static constexpr int k_initPolls = 100;
  static constexpr int k_initPollMs = 200;
  static constexpr int k_loopMs = 30;
  static const std::string k_force;

  GripperDahuan();
  // Stops and joins the worker before the port goes.
  ~GripperDahuan() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // Value bytes for the current targets.
  std::uint8_t widthByte();
  std::uint8_t forceByte();
  bool initialised() const { return m_initialised.load(); }

private:
  std::uint8_t widthByteOf(Targets& t) const;
  std::uint8_t forceByteOf(const Targets& t) const;
  friend class GripperBase;  // starts the worker on the serial link
  QzvSt initComm(const std::string& port, int baudrate);
  QzvSt initialize();
  QzvSt getInitFlag();
  // Writes the frame and reads one whole 14-byte reply within the time-out.
  QzvSt exchange(const Frame& frame, Frame* reply, const char* writeError);
  // A set frame: its whole echo must come back.
  QzvSt sendSetCmd(const Frame& frame);
  QzvSt sendCmd();
  QzvSt recvState();
  // The force and width frames from the worker's targets.
  QzvSt setTargetForce();
  QzvSt setTargetWidth();
  // One read each, decoded from its reply.
  // A read frame and its checked reply (value at most maxValue; -1: any).
  QzvSt sendGetCmd(const Frame& request, Frame* reply, int maxValue);
  QzvSt getCurrentWidth();
  QzvSt getCurrentForce();
  QzvSt getClampState();
  void controlSimulatedGripper();
  void threadGripper();

  std::unique_ptr<SerialPortComm> m_port;
  double m_widthScale = 0.0;
  double m_forceScale = 0.0;
  std::atomic<double> m_measuredForce{0.0};
  std::atomic<bool> m_initialised{false};
};

}  // namespace qzv
