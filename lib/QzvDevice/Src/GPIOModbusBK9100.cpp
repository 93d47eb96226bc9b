/*
 * Exchanges one 16-bit output word and one 16-bit input word with a Modbus coupler from a worker
 * thread, so that the control cycle does not wait for the network. step() changes bits in the
 * atomic m_outputWord and reads the worker's latest record from m_link; the worker connects,
 * alternates register reads and writes, and reconnects with growing waits. The record carries the
 * input image together with the link's health, from which step() decides whether to trust the
 * image or report the inputs as off.
 */
#include "GPIOModbusBK9100.h"

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "GPIOSystem.h"
#include "QzvDeviceLinkSettings.h"
#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

GPIOModbusBK9100::~GPIOModbusBK9100() {
  // Joins the worker before the master is released, since the worker uses m_master without a lock.
  m_worker.stop(&m_running);
  m_master.reset();
}

QzvSt GPIOModbusBK9100::init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                             ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) {
  QzvSt st = GPIOBase::init(gpio, simulated, inputs, outputs, pnCmd, pnState);
  if (st != QZV_OK) return st;
  // A running worker reads the members set below, so a second init is refused. It stays possible
  // after a failed or simulated init, and the lists are cleared because parseGpioChannels appends
  // to them.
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
  if ((st = readLinkLimits(gpio.configParams, gpio.name, k_defaultLinkLimits, &m_limits)) != QZV_OK) return st;
  if (!simulated) {
    // Read here, before the worker starts: the cycle's reports name it too. A
    // missing address is reported and leaves the coupler unused.
    m_haveAddress = getConfigParams("ipAddress", &m_ipAddress) == QZV_OK;
    m_startNs = linkNowNs();
    m_worker.start([this] { threadIOControl(); });
  }
  // The coupler is not waited for: its connection shows as the connected flag.
  return QZV_OK;
}

QzvSt GPIOModbusBK9100::step(const ParamSet& cmd, const QzvSensorData& /*sensor*/, const SystemState& /*state*/,
                             const QzvObvStateData& /*obv*/, ParamSet* gpioStates) {
  // Starts from the last word, so an output that is missing from the command, has no data or is no
  // BOOL keeps its state.
  std::uint16_t out = m_outputWord.load();
  for (std::size_t i = 0; i < m_outChannels.size(); ++i) {
    const ParamBase* p = cmd.getParams(m_outputNames[i]);
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::BOOL) continue;
    bool on = false;
    if (p->getData(&on) != QZV_OK) continue;
    // Channel 3 gives the mask 0x0008: switching it on turns 0x0001 into 0x0009, switching it off
    // turns that back into 0x0001.
    const auto bit = static_cast<std::uint16_t>(1u << m_outChannels[i]);
    out = on ? static_cast<std::uint16_t>(out | bit) : static_cast<std::uint16_t>(out & ~bit);
  }
  // Stored once after all bits are set, so the worker does not send a half-updated word.
  m_outputWord = out;
  if (gpioStates == nullptr) return _QZV_ERROR(QZV_FAULT, "no GPIO state set");
  // One record: the image and the link's health belong together.
  (void)m_link.read(&m_cycleReport);  // a write under way on every attempt: last cycle's record stands
  const std::int64_t nowNs = linkNowNs();
  const char* why = m_simulated ? nullptr : linkFault(m_cycleReport, m_limits, nowNs);
  const bool lost = why != nullptr;
  // A record that is stale now but has a good exchange behind it also counts: the link has been
  // up, so its loss is a fault at once and gets no start-up allowance.
  if (!lost || m_cycleReport.lastGoodNs != 0) m_everGood = true;
  // A lost coupler is a fault of this provider until it answers again; one
  // that has not answered once is given the start-up bound to come up.
  const char* fault = !lost       ? nullptr
                      : m_everGood ? why
                      : linkStartupOver(m_limits, m_startNs, nowNs) ? k_linkNeverAnswered
                                                                     : nullptr;
  // Reports only when the fault appears or goes away, not on each cycle while it lasts.
  if (fault != nullptr && m_fault == nullptr) {
    if (fault == k_linkNeverAnswered) {
      _QZV_ERROR(QZV_FAULT, "[GPIOModbusBK9100] the coupler at {:s}:{:d} has not answered since start-up; its inputs read as off",
                 m_ipAddress, m_port);
    } else {
      _QZV_ERROR(QZV_FAULT, "[GPIOModbusBK9100] lost the coupler at {:s}:{:d}: {:s}; its inputs read as off", m_ipAddress,
                 m_port, why);
    }
  } else if (fault == nullptr && m_fault != nullptr) {
    _QZV_INFO("[GPIOModbusBK9100] the coupler at {:s}:{:d} answers again", m_ipAddress, m_port);
  }
  // The two differ during start-up: a coupler that has not answered yet is lost, so its inputs
  // read as off, but it is no fault until the start-up bound has passed.
  m_lost = lost;
  m_fault = fault;
  // A lost coupler's inputs are at their safe value (off), never its last image.
  const std::uint16_t in = lost ? 0 : m_cycleReport.state;
  for (std::size_t i = 0; i < m_inChannels.size(); ++i) {
    ParamBase* p = gpioStates->getParams(m_inputNames[i]);
    if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", m_inputNames[i]);
    // With an input word of 0x0005, channels 0 and 2 are on and the others off.
    const bool on = ((in >> m_inChannels[i]) & 1u) != 0;
    if (p->setData(&on) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", m_inputNames[i]);
    }
  }
  return QZV_OK;
}

// Runs on the worker thread and makes one connection attempt. A failed open or setting write drops
// the master, so the next attempt builds a new one. A pause cut short by stop also returns
// QZV_FAULT, though m_master then stays until the destructor releases it.
QzvSt GPIOModbusBK9100::initDevice() {
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {:s}", k_modbusMasterType);
  m_master->setResponseTimeout(m_replyTimeoutMs);
  if (m_master->openComm(m_ipAddress, m_port) != QZV_OK) {
    // Saved first, because destroying the master may change errno.
    const int err = errno;
    m_master.reset();
    std::uint32_t held = 0;
    if (m_connectWarn.due(&held)) {
      _QZV_WARNING("GPIOModbusBK9100 connection failed. errno:{:d} ({:d} more attempts failed since the last report)\n",
                   err, held);
    }
    return QZV_FAULT;
  }
  if (!m_worker.pauseFor(500)) return QZV_FAULT;
  m_master->setDebug(false);
  if (m_master->writeSingleRegister(k_unit, k_settingRegister, 0) != QZV_OK) {
    if (m_connectWarn.due()) _QZV_WARNING("[GPIOModbusBK9100] failed to write the coupler setting. errno: {:d}", errno);
    m_master.reset();
    return QZV_FAULT;
  }
  if (!m_worker.pauseFor(100)) return QZV_FAULT;
  ++m_connections;
  m_connectWarn.reset();
  m_running = true;
  return QZV_OK;
}

void GPIOModbusBK9100::exchangeWhileConnected(LinkWriter<std::uint16_t>& link) {
  // Both conditions are needed: initDevice can set m_running just after stop cleared it, and
  // stopping() still ends the loop then.
  while (m_running.load() && !m_worker.stopping()) {
    std::uint16_t fresh = 0;
    if (m_master->readHoldingRegisters(k_unit, k_inputRegister, 1, &fresh) == QZV_OK) {
      link.good(fresh);
      m_connected = true;
    } else {
      link.missed();
      std::uint32_t held = 0;
      if (m_readWarn.due(&held)) {
        _QZV_WARNING("[GPIOModbusBK9100] readHoldingRegisters error. errno: {:d} ({:d} more since the last report)",
                     errno, held);
      }
      m_connected = false;
    }
    // A connection that stays without answer (closed or reset by a coupler that
    // restarted, or a silent one) is set up afresh.
    if (link.missedInARow() >= static_cast<std::uint32_t>(k_reconnectAfterMisses)) return;
    if (!m_worker.pauseFor(10)) return;
    // The word is sent on every pass, changed or not, so a coupler that comes back receives the
    // current outputs without a new command.
    const std::uint16_t out = m_outputWord.load();
    if (m_master->writeMultipleRegisters(k_unit, k_outputRegister, 1, &out) == QZV_OK) {
      m_connected = true;
    } else {
      // A failed write clears m_connected but is not counted as a miss; only failed reads lead to
      // a new connection.
      std::uint32_t held = 0;
      if (m_writeWarn.due(&held)) {
        _QZV_WARNING("[GPIOModbusBK9100] writeMultipleRegisters error. errno :{:d} ({:d} more since the last report)",
                     errno, held);
      }
      m_connected = false;
    }
    if (!m_worker.pauseFor(10)) return;
  }
}

// Body of the worker. Without an address it skips the loop and only marks the link as ended.
void GPIOModbusBK9100::threadIOControl() {
  LinkWriter<std::uint16_t> link(&m_link);
  if (m_haveAddress) {
    int retryMs = k_firstRetryMs;
    while (!m_worker.stopping()) {
      if (initDevice() == QZV_OK) {
        retryMs = k_firstRetryMs;
        link.connected(true);
        exchangeWhileConnected(link);
        // The old master is dropped before the wait, so no half-dead connection is held while the
        // coupler restarts.
        m_running = false;
        m_connected = false;
        m_master.reset();
      }
      // Until the next connection answers, the inputs stay at their safe values.
      link.connected(false);
      if (!m_worker.pauseFor(retryMs)) break;
      // The wait doubles up to k_maxRetryMs: a first wait of 100 ms, say, would be followed by 200
      // and 400. A successful connection sets it back to the first value.
      retryMs = std::min(2 * retryMs, k_maxRetryMs);
    }
  }
  link.ended();
  m_running = false;
  m_workerEnded = true;
}

}  // namespace qzv
