#pragma once
// The external-control interface over the robot's own digital IO ("IO"): every
// cycle the robot's status flags go to configured output words and the
// plan-control requests come from configured input words (a word is on when it
// is not 0). Ports are numbers 0 to 15 given by INT parameters of the interface
// file; the plan index is the number whose bit i is the input of entry i of
// "planIndexPort" (ARRAY_INT), echoed bit by bit to "statePlanIndexPort".
#include <array>
#include <string>

#include "InterfacePorts.h"
#include "RobotDevices.h"

namespace qzv {

class InterfaceIO : public QzvExternalInterfaceBase {
public:
  static constexpr int k_portNum = 16;

  QzvSt init(const QzvExternalInterfaceParams& cfg, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             std::uint32_t jointCount, const std::string& robotName, ProfinetSlaveCmdData* pnCmd,
             ProfinetSlaveStateData* pnState, const std::vector<QzvDeviceParams>& tools) override;
  QzvSt step(QzvExternalOut* out, QzvExternalIn* in) override;

  // The word of each port, -1 when not configured or out of range.
  const std::array<int, 6>& outChannels() const { return m_out; }
  const std::array<int, 6>& inChannels() const { return m_in; }

private:
  DigitalImage* m_inputs = nullptr;
  DigitalImage* m_outputs = nullptr;
  std::array<int, 6> m_out{-1, -1, -1, -1, -1, -1};
  std::array<int, 6> m_in{-1, -1, -1, -1, -1, -1};
  ExtPortBits m_planIndexIn;
  ExtPortBits m_planIndexOut;
};

}  // namespace qzv
