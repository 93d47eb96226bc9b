#include "GripperDahuanModbus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace qzv {

namespace {
const std::string k_textOk = "GRIPPER_OK";
const std::string k_textError = "GRIPPER_ERROR";
}  // namespace

const std::string GripperDahuanModbus::k_clampState = "clampState";

GripperDahuanModbus::~GripperDahuanModbus() {
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_stop = true;
    m_initialised = false;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  if (m_master) m_master->closeComm();
}

bool GripperDahuanModbus::pause(int ms) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

QzvSt GripperDahuanModbus::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  bool enableInSimulator = false;
  std::string port;
  int baudrate = 0;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  if ((st = getConfigParams("commQnx", &port)) != QZV_OK) return st;
  if ((st = getConfigParams("baudrate", &baudrate)) != QZV_OK) return st;
  if ((st = getConfigParams("slaveID", &m_slave)) != QZV_OK) return st;
  if (m_slave < 1 || m_slave > 247) return QZV_FAULT;
  // An empty range would divide by zero: everything then maps onto 0.
  m_widthScale = m_maxWidth > m_minWidth ? 1000.0 / (m_maxWidth - m_minWidth) : 0.0;
  m_forceScale = m_maxForce > m_minForce ? 100.0 / (m_maxForce - m_minForce) : 0.0;
  if (simulated && !enableInSimulator) return QZV_OK;
  if ((st = initComm(port, baudrate)) != QZV_OK) return st;
  if ((st = initialize()) != QZV_OK) return st;
  m_stop = false;
  m_workerRunning = true;
  m_worker = std::thread([this] { threadGripper(); });
  return QZV_OK;
}

QzvSt GripperDahuanModbus::initComm(const std::string& port, int baudrate) {
  m_initialised = false;
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {}", k_modbusMasterType);
  if (m_master->openComm(port, baudrate, 'N', 8, 1) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "modbus dev: {} open failed!", port);
  }
  _QZV_INFO("GripperDahuanModbus: initComm succesfully {}, {}", port, baudrate);
  return QZV_OK;
}

QzvSt GripperDahuanModbus::recvState(std::uint16_t reg, std::uint16_t* value, bool* got) {
  *got = false;
  if (m_master->readHoldingRegisters(static_cast<std::uint8_t>(m_slave), reg, 1, value) == QZV_OK) {
    m_readFailures = 0;
    *got = true;
    return QZV_OK;
  }
  ++m_readFailures;
  _QZV_WARNING("readHoldingRegisters return {}", errno);
  if (m_readFailures >= k_failureLimit) {
    return _QZV_ERROR(QZV_FAULT, "readHoldingRegisters failed {} times continuously", m_readFailures);
  }
  return QZV_OK;
}

QzvSt GripperDahuanModbus::sendCmd(std::uint16_t reg, std::uint16_t value) {
  if (m_master->writeSingleRegister(static_cast<std::uint8_t>(m_slave), reg, value) == QZV_OK) {
    m_writeFailures = 0;
    return QZV_OK;
  }
  ++m_writeFailures;
  _QZV_WARNING("writeSingleRegister return {}", errno);
  if (m_writeFailures >= k_failureLimit) {
    return _QZV_ERROR(QZV_FAULT, "writeSingleRegister failed {} times continuously", m_writeFailures);
  }
  return QZV_OK;
}

QzvSt GripperDahuanModbus::initialize() {
  std::uint16_t v = 0;
  bool got = false;
  QzvSt st = recvState(k_regInitState, &v, &got);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (got && v == 1) {
    m_initialised = true;
    return QZV_OK;
  }
  if (!m_master) return QZV_FAULT;
  if ((st = sendCmd(k_regInit, k_initCommand)) != QZV_OK) return _QZV_ERROR(st);
  for (int poll = 1; poll <= k_initPolls; ++poll) {
    if ((st = recvState(k_regInitState, &v, &got)) != QZV_OK) return _QZV_ERROR(st);
    if (got && v == 1) {
      m_initialised = true;
      return QZV_OK;
    }
    if (poll == k_initPolls || !pause(k_initPollMs)) break;
  }
  return _QZV_ERROR(QZV_FAULT, "GripperDahuanModbus: init failed!");
}

std::uint16_t GripperDahuanModbus::positionValue() const {
  const double p = std::trunc((m_targetWidth.load() - m_minWidth) * m_widthScale);
  return static_cast<std::uint16_t>(std::clamp(p, 0.0, 1000.0));
}

std::uint16_t GripperDahuanModbus::forceValue() const {
  const double f = std::trunc((m_targetForce.load() - m_minForce) * m_forceScale);
  return static_cast<std::uint16_t>(std::clamp(f, 20.0, 100.0));
}

QzvSt GripperDahuanModbus::sendCmd() {
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  QzvSt st = sendCmd(k_regForce, forceValue());
  if (st == QZV_OK) st = sendCmd(k_regPosition, positionValue());
  return st;
}

void GripperDahuanModbus::decodeClampState(std::uint16_t clamp) {
  Motion m = motion();  // a state that is not a clamp state keeps the flags
  switch (clamp) {
    case 0: m = {clamp, true, false, false}; break;
    case 1: m = {clamp, false, true, false}; break;
    case 2: m = {clamp, false, false, true}; break;
    case 3: m = {clamp, false, false, false}; break;
    default: _QZV_WARNING("getClampState failed! clamp state: {}", clamp); break;
  }
  publishMotion(clamp, m.moving, m.reachedWidth, m.reachedForce);
}

QzvSt GripperDahuanModbus::recvState() {
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  // A read that failed leaves the last decoded values: a lost reply is no
  // open hand and no moving fingers.
  std::uint16_t v = 0;
  bool got = false;
  QzvSt st = recvState(k_regWidth, &v, &got);
  if (st != QZV_OK) return st;
  if (got && m_widthScale > 0.0) m_width = v / m_widthScale;
  if ((st = recvState(k_regClampState, &v, &got)) != QZV_OK) return st;
  if (got) decodeClampState(v);
  return QZV_OK;
}

void GripperDahuanModbus::threadGripper() {
  auto next = std::chrono::steady_clock::now();
  while (!m_stop) {
    next += std::chrono::milliseconds(k_loopMs);
    {
      std::unique_lock<std::mutex> lock(m_waitLock);
      if (m_wake.wait_until(lock, next, [this] { return m_stop.load(); })) break;
    }
    if (sendCmd() != QZV_OK) {
      if (!m_stop) _QZV_ERROR(QZV_FAULT, " Failed to send gripper command");
      break;
    }
    if (recvState() != QZV_OK) {
      if (!m_stop) _QZV_ERROR(QZV_FAULT, " Failed to receive gripper state");
      break;
    }
  }
  if (m_stop) _QZV_INFO("Terminated the gripper control loop");
  m_workerRunning = false;
}

void GripperDahuanModbus::controlSimulatedGripper() {
  const double target = std::clamp(m_targetWidth.load(), m_minWidth, std::max(m_minWidth, m_maxWidth));
  const double vel = std::fabs(m_targetVel.load());
  const double width = m_width.load();
  if (std::fabs(target - width) < 0.001) {
    m_width = target;
    publishMotion(motion().code, false, true, true);
  } else {
    const double d = std::min(vel * 0.001, std::fabs(target - width));
    m_width = width + (target > width ? d : -d);
    publishMotion(motion().code, true, false, false);
  }
  m_desiredWidth = target;
}

QzvSt GripperDahuanModbus::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  double force = 0.0, width = 0.0;
  QzvSt st = cmd.getData(k_targetForce, &force);
  if (st == QZV_OK) st = cmd.getData(k_targetWidth, &width);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the gripper command of [{:s}]", name());
  m_targetForce = force;
  m_targetWidth = width;
  const bool modelled = m_simulated;
  if (modelled) {
    double vel = 0.0;
    if (cmd.getData(k_targetVel, &vel) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot read [targetVel]");
    m_targetVel = vel;
    controlSimulatedGripper();
  }
  const std::string& text = (modelled || m_workerRunning.load()) ? k_textOk : k_textError;
  const double w = m_width.load(), dw = m_desiredWidth.load();
  const Motion m = motion();
  const int clamp = m.code;
  const bool rf = m.reachedForce, rw = m.reachedWidth, mv = m.moving;
  if ((st = state->setData(k_state, &text)) != QZV_OK || (st = state->setData(k_width, &w)) != QZV_OK ||
      (st = state->setData(k_reachedForce, &rf)) != QZV_OK || (st = state->setData(k_reachedWidth, &rw)) != QZV_OK ||
      (st = state->setData(k_moving, &mv)) != QZV_OK || (st = state->setData(k_desiredWidth, &dw)) != QZV_OK ||
      (st = state->setData(k_clampState, &clamp)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the gripper state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
