#include "GPIOModbusBK9100.h"

#include <cerrno>
#include <chrono>

#include "GPIOSystem.h"
#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

GPIOModbusBK9100::~GPIOModbusBK9100() {
  m_worker.stop(&m_running);
  m_master.reset();
}

QzvSt GPIOModbusBK9100::init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) {
  QzvSt st = GPIOBase::init(gpio, simulated, inputs, outputs, pnCmd, pnState);
  if (st != QZV_OK) return st;
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "[GPIOModbusBK9100] already initialised");
  m_outChannels.clear();
  m_inChannels.clear();
  m_outputNames.clear();
  m_inputNames.clear();
  st = parseGpioChannels(gpio.cmdParams, k_outputPrefix, k_modbusBK9100OutputNumLimit,
                         "[GPIOModbusBK9100] output name not valid:{}",
                         "[GPIOModbusBK9100] output port number of {:s} should be less than {:d}", &m_outChannels,
                         &m_outputNames);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = parseGpioChannels(gpio.stateParams, k_inputPrefix, k_modbusBK9100InputNumLimit,
                         "[GPIOModbusBK9100] input name not valid:{}",
                         "[GPIOModbusBK9100] input port number of {:s} should be less than {:d}", &m_inChannels,
                         &m_inputNames);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!simulated) {
    m_worker.start([this] { threadIOControl(); });
  }
  // The coupler is not waited for: its connection shows as the connected flag.
  return QZV_OK;
}

QzvSt GPIOModbusBK9100::step(const ParamSet& cmd, const QzvSensorData& /*sensor*/, const SystemState& /*state*/,
                             const QzvObvStateData& /*obv*/, ParamSet* gpioStates) {
  std::uint16_t out = m_outputWord.load();
  for (std::size_t i = 0; i < m_outChannels.size(); ++i) {
    const ParamBase* p = cmd.getParams(m_outputNames[i]);
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::BOOL) continue;
    bool on = false;
    if (p->getData(&on) != QZV_OK) continue;
    const auto bit = static_cast<std::uint16_t>(1u << m_outChannels[i]);
    out = on ? static_cast<std::uint16_t>(out | bit) : static_cast<std::uint16_t>(out & ~bit);
  }
  m_outputWord = out;
  if (gpioStates == nullptr) return _QZV_ERROR(QZV_FAULT, "no GPIO state set");
  const std::uint16_t in = m_inputWord.load();
  for (std::size_t i = 0; i < m_inChannels.size(); ++i) {
    ParamBase* p = gpioStates->getParams(m_inputNames[i]);
    if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", m_inputNames[i]);
    const bool on = ((in >> m_inChannels[i]) & 1u) != 0;
    if (p->setData(&on) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", m_inputNames[i]);
    }
  }
  return QZV_OK;
}

QzvSt GPIOModbusBK9100::initDevice() {
  QzvSt st = getConfigParams("ipAddress", &m_ipAddress);
  if (st != QZV_OK) return st;
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {:s}", k_modbusMasterType);
  m_master->setResponseTimeout(k_connectTimeoutMs);
  if (m_master->openComm(m_ipAddress, m_port) != QZV_OK) {
    const int err = errno;
    m_master.reset();
    return _QZV_ERROR(QZV_FAULT, "GPIOModbusBK9100 connection failed. errno:{:d}\n", err);
  }
  if (!m_worker.pauseFor(500)) return QZV_FAULT;
  m_master->setDebug(false);
  if (m_master->writeSingleRegister(k_unit, k_settingRegister, 0) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "[GPIOModbusBK9100] failed to write the coupler setting. errno: {:d}", errno);
  }
  if (!m_worker.pauseFor(100)) return QZV_FAULT;
  m_running = true;
  return QZV_OK;
}

void GPIOModbusBK9100::threadIOControl() {
  if (initDevice() == QZV_OK) {
    while (m_running.load() && !m_worker.stopping()) {
      std::uint16_t in = 0;
      if (m_master->readHoldingRegisters(k_unit, k_inputRegister, 1, &in) == QZV_OK) {
        m_inputWord = in;
        m_connected = true;
      } else {
        _QZV_WARNING("[GPIOModbusBK9100] readHoldingRegisters error. errno: {:d}", errno);
        m_connected = false;
      }
      if (!m_worker.pauseFor(10)) break;
      const std::uint16_t out = m_outputWord.load();
      if (m_master->writeMultipleRegisters(k_unit, k_outputRegister, 1, &out) == QZV_OK) {
        m_connected = true;
      } else {
        _QZV_WARNING("[GPIOModbusBK9100] writeMultipleRegisters error. errno :{:d}", errno);
        m_connected = false;
      }
      if (!m_worker.pauseFor(10)) break;
    }
  }
  m_workerEnded = true;
}

}  // namespace qzv
