/*
 * Connects named BOOL parameters to channels of the local digital images. init turns each
 * parameter name into a channel number through parseGpioChannels, which the Modbus coupler
 * provider uses as well. step then copies commanded outputs into the output image and the input
 * image into the state set, without any thread or device access of its own.
 */
#include "GPIOSystem.h"

#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

namespace {
// Channel number after the prefix: decimal digits only; -1 when there are none
// or other characters follow. Large numbers saturate (they are refused anyway).
int channelAfter(const std::string& name, std::size_t pos) {
  if (pos >= name.size()) return -1;
  long v = 0;
  for (std::size_t i = pos; i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    // Clamping after each digit keeps v at 1000009 or less before the next clamp, so a long digit
    // string cannot overflow.
    if (v > 100000) v = 100000;
  }
  return static_cast<int>(v);
}

}  // namespace

// Appends to both lists, which stay parallel: entry i of channels belongs to entry i of names. On
// an error the entries parsed so far remain, so callers clear the lists before each init.
QzvSt parseGpioChannels(const std::vector<ParamConfig>& params, const std::string& prefix, int limit,
                        const char* invalid, const char* tooLarge, std::vector<int>* channels,
                        std::vector<std::string>* names) {
  for (const ParamConfig& p : params) {
    // The prefix may stand anywhere in the name; what precedes it is ignored.
    const std::size_t at = p.m_name.find(prefix);
    const int n = at == std::string::npos ? -1 : channelAfter(p.m_name, at + prefix.size());
    if (n < 0) return _QZV_ERROR(QZV_FAULT, invalid, p.m_name);
    if (n >= limit) return _QZV_ERROR(QZV_FAULT, tooLarge, p.m_name, limit);
    channels->push_back(n);
    // The name is rebuilt from the number, and step looks parameters up by it. With a prefix "P",
    // say, "P07" becomes channel 7 under the name "P7".
    names->push_back(prefix + std::to_string(n));
  }
  return QZV_OK;
}

QzvSt GPIOSystem::init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                       ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) {
  QzvSt st = GPIOBase::init(gpio, simulated, inputs, outputs, pnCmd, pnState);
  if (st != QZV_OK) return st;
  m_outChannels.clear();
  m_inChannels.clear();
  m_outputNames.clear();
  m_inputNames.clear();
  st = parseGpioChannels(gpio.cmdParams, k_outputPrefix, k_gpioOutNum, "output name not valid:{}",
                     "Output port number of {:s} should be less than {:d}", &m_outChannels, &m_outputNames);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = parseGpioChannels(gpio.stateParams, k_inputPrefix, k_gpioInNum, "input name not valid:{}",
                     "Input port number of {:s} should be less than {:d}", &m_inChannels, &m_inputNames);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // There is no link to set up, so the provider counts as connected once its names are valid.
  m_connected = true;
  return QZV_OK;
}

QzvSt GPIOSystem::step(const ParamSet& cmd, const QzvSensorData& /*sensor*/, const SystemState& /*state*/,
                       const QzvObvStateData& /*obv*/, ParamSet* gpioStates) {
  if (m_outputs == nullptr || m_inputs == nullptr) return QZV_FAULT;
  for (std::size_t i = 0; i < m_outChannels.size(); ++i) {
    const ParamBase* p = cmd.getParams(m_outputNames[i]);
    // A skipped output keeps the value already in the image.
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::BOOL) continue;
    bool on = false;
    if (p->getData(&on) != QZV_OK) continue;
    (*m_outputs)[static_cast<std::size_t>(m_outChannels[i])] = on ? 1 : 0;
  }
  if (gpioStates == nullptr) return _QZV_ERROR(QZV_FAULT, "no GPIO state set");
  for (std::size_t i = 0; i < m_inChannels.size(); ++i) {
    ParamBase* p = gpioStates->getParams(m_inputNames[i]);
    if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", m_inputNames[i]);
    // The index is within the range that init checked against k_gpioInNum.
    const bool on = (*m_inputs)[static_cast<std::size_t>(m_inChannels[i])] != 0;
    if (p->setData(&on) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", m_inputNames[i]);
    }
  }
  return QZV_OK;
}

}  // namespace qzv
