#pragma once
// The provider of the robot's own digital IO ("GPIO_SYSTEM"): command
// parameters "gpioOut<n>" drive output word n, input word n is published as the
// state parameter "gpioIn<n>" (n = 0 to 15).
#include <string>
#include <vector>

#include "RobotDevices.h"

namespace qzv {

// Channel numbers from parameter names "<prefix><n>" (decimal, n < limit), in
// the entry's order, with the names rebuilt from them; a name without the
// prefix and number is reported with `invalid` (the name), one too large with
// `tooLarge` (the name, the limit).
QzvSt parseGpioChannels(const std::vector<ParamConfig>& params, const std::string& prefix, int limit,
                        const char* invalid, const char* tooLarge, std::vector<int>* channels,
                        std::vector<std::string>* names);

class GPIOSystem : public GPIOBase {
public:
  static constexpr const char* k_outputPrefix = "gpioOut";
  static constexpr const char* k_inputPrefix = "gpioIn";
  static constexpr int k_gpioOutNum = 16;
  static constexpr int k_gpioInNum = 16;

  GPIOSystem() { m_typeName = "GPIO_SYSTEM"; }
  QzvSt init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) override;
  QzvSt step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv,
             ParamSet* gpioStates) override;

  const std::vector<int>& outputChannels() const { return m_outChannels; }
  const std::vector<int>& inputChannels() const { return m_inChannels; }

private:
  std::vector<int> m_outChannels;
  std::vector<int> m_inChannels;
  // Parameter names by channel, built once so the cycle builds no text.
  std::vector<std::string> m_outputNames;
  std::vector<std::string> m_inputNames;
};

}  // namespace qzv
