#pragma once
// The Zarnik gripper ("TOOL_GRIPPER_ZARNIK") on the arm's wrist board: its
// registers travel in the arm command and arm state through the device IO
// bridge. A worker ("GripperZarnik-Gripper", 30 ms) waits for the arm's power,
// enables the gripper, then encodes the targets and decodes the state; the step
// only hands the targets over and publishes the decoded status.
#include <atomic>
#include <cstdint>
#include <string>

#include "GripperBase.h"

namespace qzv {

// The flags a Zarnik control word is built from: the first four members set
// bits 0, 3, 4 and 5, `mode` (0 to 3) goes into bits 1-2, `reserved` is unused.
struct GripperControlWord {
  std::uint8_t bit0 = 0;
  std::uint8_t bit3 = 0;
  std::uint8_t bit4 = 0;
  std::uint8_t bit5 = 0;
  std::uint8_t reserved = 0;
  std::uint8_t mode = 0;
};

class GripperZarnik : public GripperBase {
public:
  // Default age bound of the last good exchange ("linkStaleMs"): the worker hands a command over every 30 ms.
  static constexpr int k_defaultStaleMs = 150;
  static constexpr int k_loopMs = 30;
  static constexpr int k_handshakeStepMs = 100;
  // How long the enabling handshake may take once the arm is powered.
  static constexpr int k_enableTimeoutMs = 10000;
  static constexpr std::uint16_t k_enableControlWord = 73;
  static const std::string k_targetCurrent, k_ctrlMode;

  GripperZarnik();
  // Stops and joins the worker before the records it uses go.
  ~GripperZarnik() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // Fills the command registers from the targets (clamped and stored back) and
  // changes both update flags.
  QzvSt cmdToRegs();
  static std::uint16_t controlWord(int ctrlMode);
  // The control word of a set of flags; a mode above 3 is kept to its two bits.
  static std::uint16_t controlWordOf(const GripperControlWord& word);
  // Writes the control word built from the flags into the command record.
  QzvSt setControlWordToReg(const GripperControlWord& word);
  // Each clamps its target into the configured limits, stores the clamped value
  // back, writes its command register and returns the register value.
  std::uint16_t setTargetWidthToReg();
  std::uint16_t setTargetVelToReg();
  std::uint16_t setTargetForceToReg();
  std::uint16_t setTargetCurrentToReg();
  const ZarnikGripperCmd& command() const { return m_cmd; }
  // Decodes a state record.
  void updateStates(const ZarnikGripperState& rec);
  bool enabled() const { return m_enabled.load(); }
  double targetWidth() const { return cycleTargets().width; }

private:
  QzvSt initialize();
  void threadGripper();

  ZarnikGripperCmd m_cmd;         // the worker's
  ZarnikGripperState m_stateRec;  // written by the bridge in the control task
  double m_widthTolerance = 0.0, m_forceTolerance = 0.0;
  double m_maxCurrent = 0.0, m_minCurrent = 0.0;
  std::atomic<bool> m_enabled{false};
  std::atomic<double> m_force{0.0};
  std::atomic<bool> m_armPowered{false};
};

}  // namespace qzv
