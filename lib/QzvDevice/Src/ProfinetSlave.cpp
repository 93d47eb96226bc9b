/*
 * Exchanges cyclic data with a PLC through a PROFINET card and maps it to named GPIO parameters. A
 * worker thread owns the card: each period it reads a command image and sends the latest state
 * image. step() runs in the caller's cycle without touching the card; it publishes the newest
 * commands as GPIO states, then hands a new state image to the worker. The images pass between the
 * threads as whole records through m_cmdLink and m_stateLink. A PLC judged lost is replaced by an
 * idle command. init() must succeed before step() is of use.
 */
#include "ProfinetSlave.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "ParamConfig.h"
#include "ParamData.h"
#include "QzvDeviceLinkSettings.h"

namespace qzv {

namespace {

void put8(std::uint8_t*& p, std::uint8_t v) { *p++ = v; }
// Multi-byte values go out high byte first whatever the host's order, and the cursor moves past
// what was written: 0x1234 becomes 12 34.
void put16(std::uint8_t*& p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v >> 8);
  *p++ = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t*& p, std::uint32_t v) {
  *p++ = static_cast<std::uint8_t>(v >> 24);
  *p++ = static_cast<std::uint8_t>(v >> 16);
  *p++ = static_cast<std::uint8_t>(v >> 8);
  *p++ = static_cast<std::uint8_t>(v);
}
void putI32(std::uint8_t*& p, std::int32_t v) { put32(p, static_cast<std::uint32_t>(v)); }
// memcpy takes the float's bit pattern without breaking the aliasing rules; 1.0f goes out as 3F 80
// 00 00.
void putF(std::uint8_t*& p, float v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  put32(p, bits);
}
template <std::size_t N>
void putFs(std::uint8_t*& p, const float (&v)[N]) {
  for (float f : v) putF(p, f);
}
std::uint16_t get16(const std::uint8_t*& p) {
  const auto v = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  p += 2;
  return v;
}
std::uint32_t get32(const std::uint8_t*& p) {
  // The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
                          (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
  p += 4;
  return v;
}
float getF(const std::uint8_t*& p) {
  const std::uint32_t bits = get32(p);
  float f = 0.0f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

constexpr double k_radToDeg = 57.29577951308232;

// Up to seven values of v (scaled), the rest of the slots zero.
void joints(const Eigen::VectorXd& v, double scale, float (&out)[7]) {
  const Eigen::Index n = std::min<Eigen::Index>(v.size(), 7);
  for (Eigen::Index i = 0; i < 7; ++i) out[i] = i < n ? static_cast<float>(v[i] * scale) : 0.0f;
}

}  // namespace

// The order of the puts is the wire layout, independent of padding in the struct. The fields
// before the joints take 24 bytes, so jointPositions starts at byte 24 and jointVelocities, seven
// floats later, at byte 52. The caller must provide room for the whole image, as no bound is
// checked here.
void encodeProfinetState(const ProfinetSlaveStateData& s, std::uint8_t* wire) {
  std::uint8_t* p = wire;
  put8(p, s.versionMajor);
  put8(p, s.versionMinor);
  put8(p, s.versionPatch);
  put8(p, s.reserved0);
  put8(p, s.sensorStatus);
  put8(p, s.systemState);
  put16(p, s.safetyBoardState);
  put32(p, s.reserved1);
  put16(p, s.digitalInputs);
  put16(p, s.digitalOutputs);
  put8(p, s.safetyInput);
  put8(p, s.reserved2);
  put16(p, s.reserved3);
  put32(p, s.reserved4);
  putFs(p, s.jointPositions);
  putFs(p, s.jointVelocities);
  putFs(p, s.motorCurrents);
  putFs(p, s.motorTemperatures);
  putFs(p, s.jointTorques);
  putFs(p, s.tcpPosition);
  putFs(p, s.tcpOrientation);
  putFs(p, s.tcpVelocity);
  putFs(p, s.externalWrench);
  putF(p, s.externalWrenchNorm);
  put32(p, s.statusBits);
  for (std::int32_t v : s.statusInts) putI32(p, v);
  putFs(p, s.statusFloats);
}

// Two 16-bit and two 32-bit fields take 12 bytes, so cmdInts starts at byte 12. The caller answers
// for the length of wire. Floats are passed on unchecked; ProfinetSlave::step() filters them.
void decodeProfinetCmd(const std::uint8_t* wire, ProfinetSlaveCmdData* c) {
  const std::uint8_t* p = wire;
  c->digitalOutValues = get16(p);
  c->digitalOutMask = get16(p);
  c->reserved = get32(p);
  c->cmdBits = get32(p);
  for (std::int32_t& v : c->cmdInts) v = static_cast<std::int32_t>(get32(p));
  for (float& f : c->cmdFloats) f = getF(p);
}

// A missing card or sleeper gets a default, so both can be used without null tests. A sleeper
// returns false to ask for an early end, which the default one never does.
ProfinetSlaveDev::ProfinetSlaveDev(std::unique_ptr<ProfinetCardApi> card, ProfinetInitWaits waits, Sleeper sleeper)
    : m_card(std::move(card)), m_waits(waits), m_sleep(std::move(sleeper)) {
  if (!m_card) m_card.reset(new ProfinetCardNone());
  if (!m_sleep) m_sleep = [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  };
}

// Brings the card up in fixed order, driver then channel, with a wait after each stage.
// m_initialized is set only when the last wait is over, so exchangeData() refuses to run after a
// failed start.
QzvSt ProfinetSlaveDev::init(const std::string& configDir) {
  if (m_initialized) {
    _QZV_INFO("[ProfinetSlave] dev is initialized");
    return QZV_OK;
  }
  ProfinetDriverInit params;
  params.initOptions = 1;  // scan for cards
  params.singleDirectory = 1;
  params.traceLevel = 255;
  params.pollInterval = 500;
  params.baseDirectory = configDir;
  params.pollPriority = 1;
  params.userCardCount = 0;
  params.userCard = ProfinetUserCard{0xD0000, 0x4000, 5, 1};
  if (m_card->cifXInitDriver(params) != 0) return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] failed to init dev");
  _QZV_INFO("[ProfinetSlave] wait for to initialize the device...");
  if (!m_sleep(m_waits.afterDriverInit)) return QZV_FAULT;
  if (m_card->xDriverOpen(&m_driver) != 0) {
    (void)m_card->xDriverClose(m_driver);
    return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] failed to open dev");
  }
  if (!m_sleep(m_waits.afterDriverOpen)) return QZV_FAULT;
  if (m_card->xChannelOpen(m_driver, "cifX0", 0, &m_channel) != 0) {
    (void)m_card->xChannelClose(m_channel);
    (void)m_card->xDriverClose(m_driver);
    return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] failed to open channel");
  }
  if (!m_sleep(m_waits.afterChannelOpen) || !m_sleep(m_waits.settle)) return QZV_FAULT;
  _QZV_INFO("[ProfinetSlave] dev is initalized");
  m_initialized = true;
  return QZV_OK;
}

// Reads the commands, then writes the state even when the read failed. QZV_OK needs both to
// succeed, while fresh speaks for the read alone, so a write failure does not discard a good
// command image.
QzvSt ProfinetSlaveDev::exchangeData(const ProfinetSlaveStateData& state, ProfinetSlaveCmdData* cmd, bool* fresh) {
  if (fresh != nullptr) *fresh = false;
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] dev is not initalized yet");
  if (cmd == nullptr) return _QZV_ERROR(QZV_FAULT, "no command record");
  QzvSt result = QZV_OK;
  const std::int32_t rc = m_card->xChannelIORead(m_channel, 0, 0, k_cmdSize, m_recvBuf.data(), k_ioTimeoutMs);
  if (fresh != nullptr) *fresh = rc == 0;
  if (rc != 0) {
    std::uint32_t held = 0;
    if (m_readWarn.due(&held)) {
      _QZV_WARNING("[ProfinetSlave] failed to read I/O data. Error code: {:x} ({:d} more since the last report)",
                   static_cast<std::uint32_t>(rc), held);
    }
    result = QZV_FAULT;
  }
  // After a failed read the buffer still holds the last image received.
  decodeProfinetCmd(m_recvBuf.data(), cmd);
  encodeProfinetState(state, m_sendBuf.data());
  if (m_card->xChannelIOWrite(m_channel, 0, 0, k_stateSize, m_sendBuf.data(), k_ioTimeoutMs) != 0) {
    std::uint32_t held = 0;
    if (m_writeWarn.due(&held)) _QZV_WARNING("[ProfinetSlave] failed to write I/O data. ({:d} more since the last report)", held);
    return QZV_FAULT;
  }
  return result;
}

// Undoes init() in reverse order; a close that fails is logged and does not keep the later ones
// from running.
QzvSt ProfinetSlaveDev::uninit() {
  if (!m_initialized) {
    _QZV_INFO("[ProfinetSlave] dev is not initalized yet");
    return QZV_OK;
  }
  if (m_card->xChannelClose(m_channel) != 0) (void)_QZV_ERROR(QZV_FAULT, "");
  if (m_card->xDriverClose(m_driver) != 0) (void)_QZV_ERROR(QZV_FAULT, "");
  if (m_card->cifXDeinitDriver() != 0) (void)_QZV_ERROR(QZV_FAULT, "");
  return QZV_OK;
}

// The parameter names are built once here so that step() need not assemble them every cycle. The
// Out names are GPIO commands sent to the PLC, the In names GPIO states received from it.
ProfinetSlave::ProfinetSlave(ProfinetCardMaker card, ProfinetInitWaits waits)
    : m_cardMaker(std::move(card)), m_waits(waits) {
  m_typeName = "GPIO_PROFINET_SLAVE";
  for (int i = 0; i < k_bitNum; ++i) {
    m_bitOutNames[i] = k_outputBitPrefix + std::to_string(i);
    m_bitInNames[i] = k_inputBitPrefix + std::to_string(i);
  }
  for (int i = 0; i < k_intNum; ++i) {
    m_intOutNames[i] = k_outputIntPrefix + std::to_string(i);
    m_intInNames[i] = k_inputIntPrefix + std::to_string(i);
  }
  for (int i = 0; i < k_floatNum; ++i) {
    m_floatOutNames[i] = k_outputFloatPrefix + std::to_string(i);
    m_floatInNames[i] = k_inputFloatPrefix + std::to_string(i);
  }
}

// The worker uses this object's links, so it must end before the members are destroyed.
ProfinetSlave::~ProfinetSlave() {
  m_worker.stop();
}

// Refused once the worker has started, because resetting the records below would give them a
// second writer. Missing parameters and bad link limits are found before any exchange begins.
QzvSt ProfinetSlave::init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                          ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) {
  QzvSt st = GPIOBase::init(gpio, simulated, inputs, outputs, pnCmd, pnState);
  if (st != QZV_OK) return st;
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] already initialised");
  // Every cycle publishes all 48 inputs: a GPIO file that lacks one is refused
  // here rather than failing every cycle.
  const auto declared = [&gpio](const std::string& name) {
    return std::any_of(gpio.stateParams.begin(), gpio.stateParams.end(),
                       [&name](const ParamConfig& p) { return p.m_name == name; });
  };
  for (const auto* table : {m_bitInNames.data(), m_intInNames.data(), m_floatInNames.data()}) {
    // The arrays have different lengths, so the pointer identifies the table and with it the count
    // to check.
    const int n = table == m_bitInNames.data() ? k_bitNum : (table == m_intInNames.data() ? k_intNum : k_floatNum);
    for (int i = 0; i < n; ++i) {
      if (!declared(table[i])) {
        return _QZV_ERROR(QZV_FAULT, "[ProfinetSlave] the GPIO file [{:s}] lacks the state parameter [{:s}]",
                          gpio.name, table[i]);
      }
    }
  }
  *m_pnCmd = ProfinetSlaveCmdData{};
  *m_pnState = ProfinetSlaveStateData{};
  m_pnState->versionMajor = k_versionMajor;
  m_pnState->versionMinor = k_versionMinor;
  m_pnState->versionPatch = k_versionPatch;
  m_version = std::to_string(k_versionMajor) + "." + std::to_string(k_versionMinor) + "." +
              std::to_string(k_versionPatch);
  if ((st = readLinkLimits(gpio.configParams, gpio.name, k_defaultLinkLimits, &m_limits)) != QZV_OK) return st;
  // Before the worker starts, so each record has one writer at a time.
  m_cmdLink.publish(LinkReport<ProfinetSlaveCmdData>{});
  m_stateLink.publish(*m_pnState);
  m_cycleReport = LinkReport<ProfinetSlaveCmdData>{};
  m_plcLost = false;
  m_lossReported = false;
  m_startNs = linkNowNs();
  if (!simulated) {
    m_worker.start([this] { threadExchangePfData(); });
  }
  return QZV_OK;
}

// Fills the measured part of the state record only; the versions set by init() and the status
// fields written by step() stay as they are.
void ProfinetSlave::fillState(const QzvSensorData& sensor, const SystemState& state, const QzvObvStateData& obv) {
  ProfinetSlaveStateData& s = *m_pnState;
  s.sensorStatus = static_cast<std::uint8_t>(sensor.aux_status & 0xFF);
  s.systemState = static_cast<std::uint8_t>(static_cast<std::int32_t>(state));
  s.safetyBoardState = static_cast<std::uint16_t>(sensor.safety_state);
  std::uint16_t in = 0, out = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Entry i becomes bit i: inputs 0 and 3 set give 0x0009.
    if ((*m_inputs)[i] != 0) in = static_cast<std::uint16_t>(in | (1u << i));
    if ((*m_outputs)[i] != 0) out = static_cast<std::uint16_t>(out | (1u << i));
  }
  s.digitalInputs = in;
  s.digitalOutputs = out;
  s.safetyInput = static_cast<std::uint8_t>(sensor.safety_inputs & 0xFF);
  joints(sensor.joint_positions, k_radToDeg, s.jointPositions);
  joints(sensor.joint_velocities, k_radToDeg, s.jointVelocities);
  joints(sensor.motor_currents, 1.0, s.motorCurrents);
  joints(sensor.motor_temperatures, 1.0, s.motorTemperatures);
  joints(sensor.joint_torques, 1.0, s.jointTorques);
  for (int i = 0; i < 3; ++i) s.tcpPosition[i] = static_cast<float>(obv.tcp_pose.m_pos[i]);
  const Eigen::Vector3d zyx = obv.tcp_pose.getEulerAngleZYX();
  // The angles go out in reverse order: element 2 lands in slot 0 and element 0 in slot 2.
  for (int i = 0; i < 3; ++i) s.tcpOrientation[i] = static_cast<float>(zyx[2 - i]);
  for (int i = 0; i < 6; ++i) {
    s.tcpVelocity[i] = static_cast<float>(obv.tcp_vel[i]);
    s.externalWrench[i] = static_cast<float>(obv.ext_wrench[i]);
  }
  s.externalWrenchNorm = static_cast<float>(obv.ext_wrench.norm());
}

// One control cycle: judge the link, copy or idle the command, publish it, then build the state
// and hand it over. A publish error returns before the hand-over, so the worker keeps sending the
// previous state.
QzvSt ProfinetSlave::step(const ParamSet& cmd, const QzvSensorData& sensor, const SystemState& state,
                          const QzvObvStateData& obv, ParamSet* gpioStates) {
  if (m_pnCmd == nullptr || m_pnState == nullptr) return QZV_FAULT;
  if (gpioStates == nullptr) return _QZV_ERROR(QZV_FAULT, "no GPIO state set");
  // The newest command record as a whole (a write under way on every attempt: last cycle's stands).
  (void)m_cmdLink.read(&m_cycleReport);
  // A PLC that is lost, or not heard yet, requests nothing: the idle image stands in for its last one.
  const std::int64_t nowNs = linkNowNs();
  const char* why = linkFault(m_cycleReport, m_limits, nowNs);
  const bool lost = why != nullptr;
  // A PLC not heard once since start-up is given the start-up bound to come up.
  const bool neverHeard = lost && m_cycleReport.lastGoodNs == 0;
  if (lost && !m_plcLost && !neverHeard) {
    _QZV_WARNING("[ProfinetSlave] lost the PLC: {:s} (no command image for {:d} ms); its requests are not acted on",
                 why, static_cast<int>((nowNs - m_cycleReport.lastGoodNs) / 1000000));
    m_lossReported = true;
  } else if (neverHeard && !m_lossReported && !m_simulated && linkStartupOver(m_limits, m_startNs, nowNs)) {
    _QZV_WARNING("[ProfinetSlave] the PLC has not been heard since start-up ({:d} ms); its requests are not acted on",
                 m_limits.startupMs);
    // The same flag raises m_fault below and lets the PLC's return be logged once. It stays false
    // until the start-up bound has passed, so waiting for a first image is not yet a fault.
    m_lossReported = true;
  } else if (!lost && m_lossReported) {
    _QZV_INFO("[ProfinetSlave] the PLC is back");
    m_lossReported = false;
  }
  m_plcLost = lost;
  // A lost PLC is a fault of this provider until it is back.
  m_fault = !m_lossReported ? nullptr : neverHeard ? k_linkNeverAnswered : why;
  *m_pnCmd = lost ? ProfinetSlaveCmdData{} : m_cycleReport.state;
  bool nonFinite = false;
  for (float& f : m_pnCmd->cmdFloats) {
    if (!std::isfinite(f)) {
      f = 0.0f;
      nonFinite = true;
    }
  }
  if (nonFinite && m_nonFiniteWarn.due()) _QZV_WARNING("[ProfinetSlave] the PLC sent a float that is not finite: taken as 0");
  const ProfinetSlaveCmdData& c = *m_pnCmd;
  // setData() takes an untyped pointer, so the locals published below are bool, int and double
  // rather than the record's own types.
  const auto publish = [gpioStates](const std::string& name, const void* value) -> QzvSt {
    ParamBase* p = gpioStates->getParams(name);
    if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
    if (p->setData(value) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
    return QZV_OK;
  };
  QzvSt st = QZV_OK;
  for (int i = 0; i < k_bitNum; ++i) {
    // A cmdBits of 5 publishes true for inputs 0 and 2 and false for the rest.
    const bool on = ((c.cmdBits >> i) & 1u) != 0;
    if ((st = publish(m_bitInNames[i], &on)) != QZV_OK) return st;
  }
  for (int j = 0; j < k_intNum; ++j) {
    const int v = c.cmdInts[j];
    if ((st = publish(m_intInNames[j], &v)) != QZV_OK) return st;
  }
  for (int k = 0; k < k_floatNum; ++k) {
    const double v = c.cmdFloats[k];
    if ((st = publish(m_floatInNames[k], &v)) != QZV_OK) return st;
  }
  fillState(sensor, state, obv);
  ProfinetSlaveStateData& s = *m_pnState;
  for (int k = 0; k < k_bitNum; ++k) {
    const ParamBase* p = cmd.getParams(m_bitOutNames[k]);
    bool on = false;
    // A command that is absent, without data or of another type leaves the bit as it was, so a
    // status output keeps its last value from cycle to cycle. The type is tested before getData()
    // is given the address of a bool.
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::BOOL || p->getData(&on) != QZV_OK) continue;
    // Starting from statusBits 5, switching bit 1 on gives 7, while switching bit 0 off gives 4.
    s.statusBits = on ? (s.statusBits | (1u << k)) : (s.statusBits & ~(1u << k));
  }
  for (int l = 0; l < k_intNum; ++l) {
    const ParamBase* p = cmd.getParams(m_intOutNames[l]);
    int v = 0;
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::INT || p->getData(&v) != QZV_OK) continue;
    s.statusInts[l] = v;
  }
  for (int m = 0; m < k_floatNum; ++m) {
    const ParamBase* p = cmd.getParams(m_floatOutNames[m]);
    double v = 0.0;
    if (p == nullptr || !p->m_hasData || p->m_type != ParamType::DOUBLE || p->getData(&v) != QZV_OK) continue;
    // The wire carries 32-bit floats, so a double loses precision here.
    s.statusFloats[m] = static_cast<float>(v);
  }
  // Handed to the worker as a whole.
  m_stateLink.publish(s);
  return QZV_OK;
}

// dev is local to this function, so the card is opened, used and closed by one thread. Its waits
// go through m_worker.pauseFor(), which can end them early. If the start fails, m_cmdLink keeps
// the empty report from init().
void ProfinetSlave::threadExchangePfData() {
  ProfinetSlaveDev dev(m_cardMaker ? m_cardMaker() : nullptr, m_waits,
                       [this](int ms) { return m_worker.pauseFor(ms); });
  if (getConfigParams("configDir", &m_configDir) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "[ProfinetSlave] no configuration directory: the exchange does not start");
  } else if (dev.init(m_configDir) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "[ProfinetSlave] the card did not start: the exchange does not start");
  } else {
    LinkWriter<ProfinetSlaveCmdData> link(&m_cmdLink);
    link.connected(true);
    ProfinetSlaveCmdData cmd{};
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      // Each deadline is counted from the previous one, not from the end of the exchange, so the
      // time an exchange takes does not stretch the period.
      next += std::chrono::milliseconds(k_periodMs);
      if (!m_worker.pauseUntil(next)) break;
      const ProfinetSlaveStateData state = m_stateLink.load();
      bool fresh = false;
      const QzvSt st = dev.exchangeData(state, &cmd, &fresh);
      // Judged by fresh, not st: a command that arrived counts even if the state could not be
      // sent, whereas m_connected needs both directions.
      if (fresh) {
        link.good(cmd);
      } else {
        link.missed();
      }
      m_connected = st == QZV_OK;
      ++m_exchanges;
    }
    link.ended();
    (void)dev.uninit();
  }
  // Set on each way out, including a card that did not start.
  m_workerEnded = true;
}

}  // namespace qzv
