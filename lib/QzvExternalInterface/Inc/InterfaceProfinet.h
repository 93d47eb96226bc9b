#pragma once
// The external-control interface over the PROFINET device's images
// ("Profinet"). The robot interface owns the command image (from the PLC) and
// the state image (to the PLC) and the PROFINET IO provider exchanges them with
// the card; this interface works on them in the control task, after the
// provider's step:
//  - the status flags go to configured status bits (0 to 31) of the state image;
//  - the plan-control requests come from configured command bits (0 to 31);
//  - "planIndexPort" and "speedRatioPort" name command integers (0 to 7);
//  - the command image's output mask (bytes 2-3) selects the robot outputs that
//    take their value from the output values (bytes 0-1).
#include <array>
#include <string>

#include "InterfacePorts.h"
#include "RobotDevices.h"

namespace qzv {

class InterfaceProfinet : public QzvExternalInterfaceBase {
public:
  static constexpr int k_bitNum = 32;
  static constexpr int k_intNum = 8;
  static constexpr int k_outputNum = 16;

  QzvSt init(const QzvExternalInterfaceParams& cfg, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             std::uint32_t jointCount, const std::string& robotName, ProfinetSlaveCmdData* pnCmd,
             ProfinetSlaveStateData* pnState, const std::vector<QzvDeviceParams>& tools) override;
  QzvSt step(QzvExternalOut* out, QzvExternalIn* in) override;

  const std::array<int, 6>& outBits() const { return m_out; }
  const std::array<int, 6>& inBits() const { return m_in; }

private:
  DigitalImage* m_outputs = nullptr;
  ProfinetSlaveCmdData* m_cmd = nullptr;
  ProfinetSlaveStateData* m_state = nullptr;
  std::array<int, 6> m_out{-1, -1, -1, -1, -1, -1};
  std::array<int, 6> m_in{-1, -1, -1, -1, -1, -1};
  int m_planIndexInt = -1;
  int m_speedRatioInt = -1;
};

}  // namespace qzv
