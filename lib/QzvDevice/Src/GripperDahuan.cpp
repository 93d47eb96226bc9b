#include "GripperDahuan.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qzv {

namespace {
const std::string k_textOk = "GRIPPER_OK";
const std::string k_textError = "GRIPPER_ERROR";
}  // namespace

const std::string GripperDahuan::k_force = "force";

GripperDahuan::GripperDahuan() {
  m_targetWidth = 0.02;
  m_targetForce = 50.0;
}

GripperDahuan::~GripperDahuan() {
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_stop = true;
    m_initialised = false;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  if (m_port) m_port->closeComm();
}

bool GripperDahuan::pause(int ms) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

QzvSt GripperDahuan::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  bool enableInSimulator = false;
  std::string port;
  int baudrate = 0;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  if ((st = getConfigParams("commQnx", &port)) != QZV_OK) return st;
  if ((st = getConfigParams("baudrate", &baudrate)) != QZV_OK) return st;
  // An empty range would divide by zero: everything then maps onto 0.
  m_widthScale = m_maxWidth > 0.0 ? 100.0 / m_maxWidth : 0.0;
  m_forceScale = m_maxForce > m_minForce ? 100.0 / (m_maxForce - m_minForce) : 0.0;
  if (simulated && !enableInSimulator) return QZV_OK;
  if ((st = initComm(port, baudrate)) != QZV_OK) return st;
  if ((st = initialize()) != QZV_OK) return st;
  m_stop = false;
  m_workerRunning = true;
  m_worker = std::thread([this] { threadGripper(); });
  return QZV_OK;
}

QzvSt GripperDahuan::initComm(const std::string& port, int baudrate) {
  m_initialised = false;
  m_port = std::make_unique<SerialPortComm>();
  // Non-blocking: every read waits for readability with a time-out, so a
  // silent gripper never holds the worker.
  const QzvSt st = m_port->openComm(port, baudrate, 'N', 8, 1, 0, 0);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot open the serial port [{:s}]", port);
  _QZV_INFO("GripperDahuan: initComm succesfully {}, {}", port, baudrate);
  return QZV_OK;
}

QzvSt GripperDahuan::exchange(const Frame& frame, Frame* reply, const char* writeError) {
  if (!m_port || !m_port->isOpen()) return QZV_FAULT;
  m_port->flushInput();  // bytes of an earlier, late reply belong to no request of ours
  if (m_port->writeBuffer(frame.data(), static_cast<int>(frame.size())) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "{:s}", writeError);
  }
  reply->fill(0);
  std::size_t have = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_replyTimeoutMs);
  while (have < reply->size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_port->readSelect(static_cast<int>(left.count())) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "recvRegs-readBuffer failed! {:d} of 14 bytes", have);
    }
    int n = static_cast<int>(reply->size() - have);
    if (m_port->readBuffer(n, reply->data() + have) != QZV_OK || n <= 0) {
      return _QZV_ERROR(QZV_FAULT, "recvRegs-readBuffer failed!");
    }
    have += static_cast<std::size_t>(n);
  }
  return QZV_OK;
}

QzvSt GripperDahuan::sendSetCmd(const Frame& frame) {
  Frame reply{};
  QzvSt st = exchange(frame, &reply, "sendCmd-writeBuffer failed!");
  if (st != QZV_OK) return st;
  if (reply == frame) return QZV_OK;  // the whole echo, not just what arrived
  for (std::size_t i = 0; i < frame.size(); ++i) {
    _QZV_INFO("resCmd{}: 0x{:x}---0x{:x}", i, frame[i], reply[i]);
  }
  return QZV_FAULT;
}

QzvSt GripperDahuan::getInitFlag() {
  if (!m_port || !m_port->isOpen()) {
    m_initialised = false;
    return QZV_OK;
  }
  Frame reply{};
  const QzvSt st = exchange(k_initGetCmd, &reply, "sendGetCmd-writeBuffer failed!");
  if (st != QZV_OK) return st;
  m_initialised = reply[9] == 1;
  return QZV_OK;
}

QzvSt GripperDahuan::initialize() {
  QzvSt st = getInitFlag();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_initialised) return QZV_OK;
  Frame reply{};
  if ((st = exchange(k_cmdNotResInitSuccessful, &reply, "sendCmd-writeBuffer failed!")) != QZV_OK) return st;
  if (reply != k_cmdNotResInitSuccessful) {
    for (std::size_t i = 0; i < reply.size(); ++i) _QZV_INFO("cmd:0x{:x}, res:0x{:x}\n", k_cmdNotResInitSuccessful[i], reply[i]);
    return _QZV_ERROR(QZV_FAULT, "GripperDahuan: init failed!");
  }
  if ((st = exchange(k_initCmd, &reply, "sendCmd-writeBuffer failed!")) != QZV_OK) return st;
  if (reply != k_initCmd) return _QZV_ERROR(QZV_FAULT, "GripperDahuan: init failed!");
  for (int poll = 1; poll <= k_initPolls; ++poll) {
    if ((st = getInitFlag()) != QZV_OK) return _QZV_ERROR(st);
    if (m_initialised) return QZV_OK;
    if (poll == k_initPolls || !pause(k_initPollMs)) break;
  }
  return _QZV_ERROR(QZV_FAULT, "GripperDahuan: init failed!");
}

std::uint8_t GripperDahuan::widthByte() {
  const double width = std::clamp(m_targetWidth.load(), m_minWidth, std::max(m_minWidth, m_maxWidth));
  m_targetWidth = width;
  return static_cast<std::uint8_t>(std::clamp(std::trunc(width * m_widthScale), 0.0, 255.0));
}

std::uint8_t GripperDahuan::forceByte() const {
  const double f = std::trunc((m_targetForce.load() - m_minForce) * m_forceScale);
  return static_cast<std::uint8_t>(std::clamp(f, 20.0, 100.0));
}

QzvSt GripperDahuan::sendCmd() {
  if (!m_port || !m_port->isOpen()) return _QZV_ERROR(QZV_FAULT, "The comm hasn't been initializd!");
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  Frame force = k_cmdSetForce;
  force[9] = forceByte();
  QzvSt st = sendSetCmd(force);
  if (st != QZV_OK) return st;
  Frame width = k_cmdSetWidth;
  width[9] = widthByte();
  return sendSetCmd(width);
}

QzvSt GripperDahuan::recvState() {
  if (!m_port || !m_port->isOpen()) return _QZV_ERROR(QZV_FAULT, "The comm hasn't been initializd!");
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  // Decoded values change only from whole replies.
  Frame w{}, f{}, c{};
  QzvSt st = exchange(k_cmdGetWidth, &w, "sendGetCmd-writeBuffer failed!");
  if (st == QZV_OK) st = exchange(k_cmdGetForce, &f, "sendGetCmd-writeBuffer failed!");
  if (st == QZV_OK) st = exchange(k_cmdGetClampState, &c, "sendGetCmd-writeBuffer failed!");
  if (st != QZV_OK) return st;
  switch (c[9]) {
    case 0: publishMotion(c[9], true, false, false); break;
    case 2: publishMotion(c[9], false, true, false); break;
    case 3: publishMotion(c[9], false, false, true); break;
    default: return _QZV_ERROR(QZV_FAULT, "getClampState failed!");
  }
  if (m_widthScale > 0.0) m_width = w[9] / m_widthScale;
  if (m_forceScale > 0.0) m_measuredForce = f[9] / m_forceScale;
  return QZV_OK;
}

void GripperDahuan::threadGripper() {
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

void GripperDahuan::controlSimulatedGripper() {
  const double target = std::clamp(m_targetWidth.load(), m_minWidth, std::max(m_minWidth, m_maxWidth));
  const double vel = std::fabs(m_targetVel.load());
  const double width = m_width.load();
  if (std::fabs(target - width) < 0.001) {
    m_width = target;
    publishMotion(0, false, true, true);
    m_current = 0.0;
  } else {
    const double d = std::min(vel * 0.001, std::fabs(target - width));
    m_width = width + (target > width ? d : -d);
    publishMotion(0, true, false, false);
    m_current = 1.0;
  }
  m_desiredWidth = target;
}

QzvSt GripperDahuan::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  double force = 0.0, width = 0.0;
  QzvSt st = cmd.getData(k_targetForce, &force);
  if (st == QZV_OK) st = cmd.getData(k_targetWidth, &width);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the gripper command of [{:s}]", name());
  m_targetForce = force;
  m_targetWidth = width;
  if (m_simulated) {
    double vel = 0.0;
    if ((st = cmd.getData(k_targetVel, &vel)) != QZV_OK) return _QZV_ERROR(st);
    m_targetVel = vel;
    controlSimulatedGripper();
  }
  const std::string& text = (m_simulated || m_workerRunning.load()) ? k_textOk : k_textError;
  const double w = m_width.load(), f = m_measuredForce.load(), dw = m_desiredWidth.load(), cur = m_current.load();
  const Motion m = motion();
  const bool rf = m.reachedForce, rw = m.reachedWidth, mv = m.moving;
  if ((st = state->setData(k_state, &text)) != QZV_OK || (st = state->setData(k_width, &w)) != QZV_OK ||
      (st = state->setData(k_force, &f)) != QZV_OK || (st = state->setData(k_reachedForce, &rf)) != QZV_OK ||
      (st = state->setData(k_reachedWidth, &rw)) != QZV_OK || (st = state->setData(k_moving, &mv)) != QZV_OK ||
      (st = state->setData(k_desiredWidth, &dw)) != QZV_OK || (st = state->setData(k_current, &cur)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the gripper state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
