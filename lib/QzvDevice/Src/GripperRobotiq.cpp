#include "GripperRobotiq.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace qzv {

namespace {
constexpr std::uint64_t k_haveStatus = 1ull << 48;

std::uint64_t packRegs(const std::uint16_t* r) {
  return k_haveStatus | (static_cast<std::uint64_t>(r[0]) << 32) | (static_cast<std::uint64_t>(r[1]) << 16) | r[2];
}
}  // namespace

GripperRobotiq::GripperRobotiq() { m_targetWidth = 0.08; }

GripperRobotiq::~GripperRobotiq() {
  stopWorker(&m_activated);
  if (m_master) m_master->closeComm();
}

std::uint8_t GripperRobotiq::positionRealToByte(double width) {
  // The register counts 0.4 mm per step from open (0) to closed (255); the
  // small allowance keeps exact widths such as 0.05 m on their own step.
  const double v = std::trunc(255.0 - width / 0.4 * 1000.0 + 1e-9);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

double GripperRobotiq::positionRegToReal(std::uint8_t pos) { return (255.0 - pos) * 0.4 / 1000.0; }

double GripperRobotiq::currentRegToReal(std::uint8_t cur) { return cur * 10.0 / 1000.0; }

QzvSt GripperRobotiq::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  m_speedScale = rangeScale(255.0, m_minVel, m_maxVel);
  m_forceScale = rangeScale(255.0, m_minForce, m_maxForce);
  bool enableInSimulator = false;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  return startDriving(!simulated || enableInSimulator, [this] { return initComm(); }, [this] { threadGripper(); });
}

QzvSt GripperRobotiq::initComm() {
  QzvSt st = getConfigParams("commQnx", &m_port);
  if (st != QZV_OK) return st;
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {:s}", k_modbusMasterType);
  if (m_master->openComm(m_port, 115200, 'N', 8, 1) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "modbus dev: {:s} open failed", m_port);
  }
  (void)pause(500);
  m_master->setDebug(false);
  if (sendRegs(k_regClear.data()) != QZV_OK || sendRegs(k_regActivate.data()) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "sendRegs failed!");
  }
  // A gripper that never reports its activation must not hold start-up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_activationTimeoutMs);
  while (!m_activated) {
    if (recvRegs() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
    updateStates();
    if (!m_activated && std::chrono::steady_clock::now() > deadline) {
      return _QZV_ERROR(QZV_FAULT, "the gripper on {:s} did not report its activation within {:d} ms", m_port,
                        k_activationTimeoutMs);
    }
  }
  return QZV_OK;
}

QzvSt GripperRobotiq::sendRegs(const std::uint16_t* regs) {
  if (m_master->writeMultipleRegisters(k_slave, k_cmdAddress, 3, regs) == QZV_OK) {
    m_writeFailures = 0;
  } else {
    ++m_writeFailures;
    _QZV_WARNING("writeMultipleRegisters return {:d}", errno);
    if (m_writeFailures >= k_failureLimit) {
      return _QZV_ERROR(QZV_FAULT, "writeMultipleRegisters failed {:d} times continuously", m_writeFailures);
    }
  }
  (void)pause(10);
  return QZV_OK;
}

QzvSt GripperRobotiq::recvRegs() {
  std::uint16_t regs[3] = {};
  if (m_master->readHoldingRegisters(k_slave, k_statusAddress, 3, regs) == QZV_OK) {
    m_readFailures = 0;
    m_status = packRegs(regs);
  } else {
    ++m_readFailures;
    _QZV_WARNING("readHoldingRegisters return {:d}", errno);
    if (m_readFailures >= k_failureLimit) {
      return _QZV_ERROR(QZV_FAULT, "readHoldingRegisters failed {:d} times continuously", m_readFailures);
    }
  }
  (void)pause(10);
  return QZV_OK;
}

void GripperRobotiq::updateStates() {
  const std::uint64_t s = m_status.load();
  if ((s & k_haveStatus) == 0) return;  // nothing received yet: nothing to publish as measured
  const std::uint8_t gripperStatus = static_cast<std::uint8_t>(s >> 40);
  const std::uint8_t posEcho = static_cast<std::uint8_t>(s >> 16);
  const std::uint8_t position = static_cast<std::uint8_t>(s >> 8);
  const std::uint8_t current = static_cast<std::uint8_t>(s);
  m_activated = ((gripperStatus >> 4) & 0x3) == 3;
  if (gripperStatus & 0x08) {
    switch ((gripperStatus >> 6) & 0x3) {
      case 0:
        m_moving = true;
        m_reachedWidth = false;
        m_reachedForce = false;
        break;
      case 1:
      case 2:
        m_reachedForce = true;
        m_reachedWidth = false;
        m_moving = false;
        break;
      default:
        m_reachedWidth = true;
        m_reachedForce = false;
        m_moving = false;
        break;
    }
  }
  m_desiredWidth = positionRegToReal(posEcho);
  m_width = positionRegToReal(position);
  m_current = currentRegToReal(current);
}

QzvSt GripperRobotiq::cmdToRegs(std::uint16_t* regs) {
  if (regs == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid param: toRegs");
  const double width = clampedTargetWidth();
  m_targetWidth = width;
  const double vel = std::clamp(std::fabs(m_targetVel.load()), m_minVel, std::max(m_minVel, m_maxVel));
  const double force = std::clamp(m_targetForce.load(), m_minForce, std::max(m_minForce, m_maxForce));
  m_targetForce = force;
  const auto toByte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0)); };
  const std::uint8_t bytes[6] = {0x09, 0, 0, positionRealToByte(width), toByte((vel - m_minVel) * m_speedScale),
                                 toByte((force - m_minForce) * m_forceScale)};
  for (int i = 0; i < 3; ++i) regs[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return QZV_OK;
}

QzvSt GripperRobotiq::sendCmd() {
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "device hasn't been init!");
  std::uint16_t regs[3] = {};
  QzvSt st = cmdToRegs(regs);
  if (st != QZV_OK) return st;
  if (sendRegs(regs) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "sendRegs failed!");
  return QZV_OK;
}

QzvSt GripperRobotiq::revState() {
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "Device hasn't been init!");
  if (!m_activated) {
    _QZV_INFO("The gripper hasn't been activated yet!");
    return QZV_FAULT;
  }
  if (recvRegs() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
  updateStates();
  return QZV_OK;
}

void GripperRobotiq::threadGripper() {
  runWorkerLoop(k_loopMs, [this] {
    return workerStep(revState(), " failed to receive gripper state") &&
           workerStep(sendCmd(), " failed to send gripper command");
  });
}

void GripperRobotiq::controlSimulatedGripper(const ParamSet& /*cmd*/) {
  const bool there = moveModelledFingers(std::max(0.0, m_targetWidth.load()));
  publishMotion(0, !there, there, there);
  m_current = there ? 0.0 : 1.0;
}

QzvSt GripperRobotiq::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  QzvSt st = readTargets(cmd, true);
  if (st != QZV_OK) return st;
  if (m_simulated) {
    controlSimulatedGripper(cmd);
  } else {
    updateStates();
  }
  const double cur = m_current.load();
  if ((st = writeState(state, m_simulated || m_workerRunning.load(), m_width.load(), m_reachedForce.load(),
                       m_reachedWidth.load(), m_moving.load(), m_desiredWidth.load())) != QZV_OK) {
    return st;
  }
  if ((st = state->setData(k_current, &cur)) != QZV_OK) return writeStateError(st);
  return QZV_OK;
}

}  // namespace qzv
