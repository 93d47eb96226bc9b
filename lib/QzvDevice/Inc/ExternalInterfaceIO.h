#pragma once
// The external-control interface over the robot's own digital IO ("IO"): the
// robot's status flags go to configured output channels, the plan-control
// requests come from configured input channels. Ports are INT configuration
// parameters of the interface file; a port outside 0 to 15 is not used.
#include <array>
#include <string>

#include "RobotDevices.h"

namespace qzv {

class InterfaceIO : public QzvExternalInterfaceBase {
public:
  static constexpr int k_portNum = 16;
  // Output ports, in the order of their flags in the out record.
  static constexpr std::array<const char*, 6> k_outPorts = {"emergencyStopPort",  "faultStatePort",
                                                            "externalActivePort", "programRequestPort",
                                                            "programRunningPort", "stateMotorOnPort"};
  // Input ports, in the order of their requests in the in record.
  static constexpr std::array<const char*, 6> k_inPorts = {"startProgramPort", "stopProgramPort", "cmdMotorOnPort",
                                                           "enableMovePort",   "clearFaultPort",  "programValidPort"};

  QzvSt init(const QzvExternalInterfaceParams& cfg, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             std::uint32_t jointCount, const std::string& robotName, ProfinetSlaveCmdData* pnCmd,
             ProfinetSlaveStateData* pnState, const std::vector<QzvDeviceParams>& tools) override;
  QzvSt step(QzvExternalOut* out, QzvExternalIn* in) override;

  // The channel of each port, -1 when not configured or out of range.
  const std::array<int, 6>& outChannels() const { return m_out; }
  const std::array<int, 6>& inChannels() const { return m_in; }
  // The clear-fault request of the last step (the in record has no field for it).
  bool clearFaultRequested() const { return m_clearFault; }

private:
  DigitalImage* m_inputs = nullptr;
  DigitalImage* m_outputs = nullptr;
  std::array<int, 6> m_out{-1, -1, -1, -1, -1, -1};
  std::array<int, 6> m_in{-1, -1, -1, -1, -1, -1};
  bool m_clearFault = false;
};

}  // namespace qzv
