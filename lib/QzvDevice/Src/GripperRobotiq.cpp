/*
 * Drives a gripper through blocks of three Modbus registers, which pack six bytes each way.
 * Start-up clears and activates the gripper and waits until it reports that activation is
 * complete; the worker then reads the status and sends the targets in turn. Values, flags and link
 * counters are gathered in m_report and published as a whole through m_link, from which step()
 * takes the newest report. In simulation step() uses modelled fingers and leaves the reports
 * alone.
 */
#include "GripperRobotiq.h"

#include "QzvDeviceLinkSettings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace qzv {

GripperRobotiq::GripperRobotiq() {
  Targets t;
  t.width = 0.08;
  initTargets(t);
}

GripperRobotiq::~GripperRobotiq() {
  // Stopped first, because the worker still reads and writes through m_master.
  stopWorker(&m_activated);
  if (m_master) m_master->closeComm();
}

// Wider means a smaller byte: 0.05 gives 255 - 125 = 130 and 0.08 gives 55. From 0.102 upwards the
// result is held at 0. Without the allowance, a quotient a hair above 125 would be cut to 129, one
// step too far closed.
std::uint8_t GripperRobotiq::positionRealToByte(double width) {
  // The register counts 0.4 mm per step from open (0) to closed (255); the
  // small allowance keeps exact widths such as 0.05 m on their own step.
  const double v = std::trunc(255.0 - width / 0.4 * 1000.0 + 1e-9);
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Inverse of positionRealToByte(): 130 gives 0.05, 255 gives 0 and 0 gives 0.102.
double GripperRobotiq::positionRegToReal(std::uint8_t pos) { return (255.0 - pos) * 0.4 / 1000.0; }

// One step is 0.01, so a reading of 30 becomes 0.3.
double GripperRobotiq::currentRegToReal(std::uint8_t cur) { return cur * 10.0 / 1000.0; }

QzvSt GripperRobotiq::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  m_speedScale = rangeScale(255.0, m_minVel, m_maxVel);
  m_forceScale = rangeScale(255.0, m_minForce, m_maxForce);
  if ((st = readLinkLimits(tool.m_configParams, tool.m_toolName,
                           LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs}, &m_limits)) != QZV_OK) {
    return st;
  }
  bool enableInSimulator = false;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  // The scales and limits above must be set by now, as the worker converts targets with them. In
  // simulation the real gripper is driven only when enableInSimulator is set.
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
  // The clear goes out before the activation. Success here does not prove that either one arrived,
  // since sendRegs() tolerates single failures; the wait below relies on the gripper's own report
  // instead.
  if (sendRegs(k_regClear.data()) != QZV_OK || sendRegs(k_regActivate.data()) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "sendRegs failed!");
  }
  // A gripper that never reports its activation must not hold start-up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_activationTimeoutMs);
  m_report.connected = true;
  // The flag changes inside recvRegs(), through updateStates(). The deadline is tested after a
  // read, so at least one status is fetched and an activation seen in a late reply still counts.
  // The pause in recvRegs() spaces the reads.
  while (!m_activated) {
    if (recvRegs() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
    if (!m_activated && std::chrono::steady_clock::now() > deadline) {
      return _QZV_ERROR(QZV_FAULT, "the gripper on {:s} did not report its activation within {:d} ms", m_port,
                        k_activationTimeoutMs);
    }
  }
  return QZV_OK;
}

// Expects three registers at regs. A failed write returns QZV_OK until k_failureLimit failures
// follow one another, and the next round then sends fresh targets.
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
  (void)pause(k_pauseMs);
  return QZV_OK;
}

QzvSt GripperRobotiq::recvRegs() {
  std::uint16_t regs[3] = {};
  if (m_master->readHoldingRegisters(k_slave, k_statusAddress, 3, regs) == QZV_OK) {
    m_readFailures = 0;
    updateStates(regs);
  } else {
    ++m_readFailures;
    // A missed reply is published too: the last state stays, but the counters move on and
    // lastGoodNs does not, so the reader can see the values growing old.
    ++m_report.missed;
    ++m_report.sequence;
    m_link.publish(m_report);
    _QZV_WARNING("readHoldingRegisters return {:d}", errno);
    if (m_readFailures >= k_failureLimit) {
      return _QZV_ERROR(QZV_FAULT, "readHoldingRegisters failed {:d} times continuously", m_readFailures);
    }
  }
  (void)pause(k_pauseMs);
  return QZV_OK;
}

// Starts from the earlier status because some fields are not renewed by every reply. As an
// example, a status byte of 0xB9 has bits 4 and 5 set, which means activated, and 2 in its top two
// bits, which sets reachedForce; 0xF9 sets reachedWidth and 0x39 sets moving.
GripperRobotiq::Status GripperRobotiq::decodeStatus(const std::uint16_t* regs, const Status& before) {
  Status s = before;
  std::uint8_t bytes[6] = {};
  regsToBytes(regs, 3, bytes);
  const std::uint8_t gripperStatus = bytes[0];
  const std::uint8_t posEcho = bytes[3];
  const std::uint8_t position = bytes[4];
  const std::uint8_t current = bytes[5];
  s.activated = ((gripperStatus >> 4) & 0x3) == 3;  // activation complete; 1 is still under way
  // While this bit is clear the top two bits are ignored, and the three motion flags keep their
  // earlier values.
  if (gripperStatus & 0x08) {
    const int object = (gripperStatus >> 6) & 0x3;
    s.moving = object == 0;
    s.reachedForce = object == 1 || object == 2;
    s.reachedWidth = object == 3;
  }
  s.desiredWidth = positionRegToReal(posEcho);
  s.width = positionRegToReal(position);
  s.current = currentRegToReal(current);
  return s;
}

void GripperRobotiq::updateStates(const std::uint16_t* regs) {
  m_report.state = decodeStatus(regs, m_report.state);
  m_report.lastGoodNs = linkNowNs();
  m_report.missed = 0;
  m_report.connected = true;
  ++m_report.sequence;
  m_link.publish(m_report);
  // Can also fall back to false: the next revState() then fails, which ends the worker.
  m_activated = m_report.state.activated;
}

QzvSt GripperRobotiq::cmdToRegs(std::uint16_t* regs) {
  if (regs == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid param: toRegs");
  // One whole set of targets, clamped in the worker's own copy.
  Targets& t = takeTargets();
  const double width = t.width = clampWidth(t.width);
  // The sign of the velocity is dropped: with a minimum of 0 and a scale of 1000, -0.1 is sent as
  // 100. The std::max keeps the upper bound from lying below the lower one, for which std::clamp
  // is undefined.
  const double vel = std::clamp(std::fabs(t.vel), m_minVel, std::max(m_minVel, m_maxVel));
  const double force = t.force = std::clamp(t.force, m_minForce, std::max(m_minForce, m_maxForce));
  const auto toByte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0)); };
  const std::uint8_t bytes[6] = {0x09, 0, 0, positionRealToByte(width), toByte((vel - m_minVel) * m_speedScale),
                                 toByte((force - m_minForce) * m_forceScale)};
  bytesToRegs(bytes, 3, regs);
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
  // Tests the activation from the reply before, so a gripper that loses it is noticed one round
  // later.
  if (!m_activated) {
    _QZV_INFO("The gripper hasn't been activated yet!");
    return QZV_FAULT;
  }
  if (recvRegs() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
  return QZV_OK;
}

void GripperRobotiq::threadGripper() {
  runWorkerLoop(k_loopMs, [this] {
    return workerStep(revState(), " failed to receive gripper state") &&
           workerStep(sendCmd(), " failed to send gripper command");
  });
  // The last report marks the worker's end, so the reader need not infer it from ageing values.
  m_report.ended = true;
  ++m_report.sequence;
  m_link.publish(m_report);
}

void GripperRobotiq::controlSimulatedGripper(const ParamSet& /*cmd*/) {
  // Negative targets are raised to 0 here; no upper limit is applied at this point.
  const bool there = moveModelledFingers(std::max(0.0, cycleTargets().width));
  publishMotion(0, !there, there, there);
  m_current = there ? 0.0 : 1.0;
}

QzvSt GripperRobotiq::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  QzvSt st = readTargets(cmd, true);
  if (st != QZV_OK) return st;
  double width = 0.0, desired = 0.0, cur = 0.0;
  bool reachedForce = false, reachedWidth = false, moving = false;
  m_fault = nullptr;
  if (m_simulated) {
    controlSimulatedGripper(cmd);
    const Motion m = motion();
    width = m_width.load();
    desired = m_desiredWidth.load();
    cur = m_current.load();
    reachedForce = m.reachedForce;
    reachedWidth = m.reachedWidth;
    moving = m.moving;
  } else {
    // The newest whole report of the worker: values and flags of one reply.
    (void)m_link.read(&m_lastReport);  // a write under way on every try: the report taken last stays
    const Status& s = m_lastReport.state;
    width = s.width;
    desired = s.desiredWidth;
    cur = s.current;
    reachedForce = s.reachedForce;
    reachedWidth = s.reachedWidth;
    moving = s.moving;
    // A sequence of 0 means that no report has been published yet, so there is nothing to judge
    // and the fault stays empty.
    if (m_lastReport.sequence != 0) m_fault = linkFault(m_lastReport, m_limits, linkNowNs());
  }
  if ((st = writeState(state, m_simulated || m_workerRunning.load(), width, reachedForce, reachedWidth, moving,
                       desired)) != QZV_OK) {
    return st;
  }
  if ((st = state->setData(k_current, &cur)) != QZV_OK) return writeStateError(st);
  return QZV_OK;
}

}  // namespace qzv
