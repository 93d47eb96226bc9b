/*
 * Drives a gripper through single Modbus registers and shows its state to the control cycle. The
 * worker writes force and position, then reads width and clamp state, while step() hands over
 * targets and copies out the last decoded values. Single failed transfers are tolerated: they
 * return QZV_OK and become a fault after k_failureLimit failures in a row, so readers must look at
 * the separate "got" flag before using a value. A round with a lost reply is reported to the link
 * supervision as missed.
 */
#include "GripperDahuanModbus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace qzv {

const std::string GripperDahuanModbus::k_clampState = "clampState";

GripperDahuanModbus::~GripperDahuanModbus() {
  // The worker talks through m_master, so it has to stop before the connection is closed.
  stopWorker(&m_initialised);
  if (m_master) m_master->closeComm();
}

QzvSt GripperDahuanModbus::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  SerialLink link;
  QzvSt st = initSerial(tool, bridge, simulated, &link);
  if (st != QZV_OK) return st;
  if ((st = getConfigParams("slaveID", &m_slave)) != QZV_OK) return st;
  // Modbus gives single devices the addresses 1 to 247, with 0 meaning broadcast, which brings no
  // reply. The check also makes the later casts to one byte lossless.
  if (m_slave < 1 || m_slave > 247) return QZV_FAULT;
  m_widthScale = rangeScale(1000.0, m_minWidth, m_maxWidth);
  m_forceScale = rangeScale(100.0, m_minForce, m_maxForce);
  if ((st = readLinkSettings(LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs})) != QZV_OK) return st;
  return startSerial(*this, link);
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

// QZV_OK does not mean that a value arrived: a tolerated failure returns it too, with *got false.
// The failure count is shared by all registers read here, and one success sets it back to 0.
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

// A tolerated failed write is not repeated here; the worker's next round sends the targets again.
// The count is shared by force and position, so a force write that fails and a position write that
// succeeds leave it at 0.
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
  // The value counts only together with got, since a missed read returns QZV_OK as well.
  if (got && v == 1) {
    m_initialised = true;
    return QZV_OK;
  }
  if (!m_master) return QZV_FAULT;
  if ((st = sendCmd(k_regInit, k_initCommand)) != QZV_OK) return _QZV_ERROR(st);
  for (int poll = 1; poll <= k_initPolls; ++poll) {
    if ((st = recvState(k_regInitState, &v, &got)) != QZV_OK) return _QZV_ERROR(st);
    // A missed read costs one poll and does not end the wait, unless the failures in a row reach
    // the limit. Here v may still hold the value of an earlier poll, which got rules out.
    if (got && v == 1) {
      m_initialised = true;
      return QZV_OK;
    }
    if (poll == k_initPolls || !pause(k_initPollMs)) break;
  }
  return _QZV_ERROR(QZV_FAULT, "GripperDahuanModbus: init failed!");
}

std::uint16_t GripperDahuanModbus::positionValue() { return positionValueOf(takeTargets()); }

std::uint16_t GripperDahuanModbus::forceValue() { return forceValueOf(takeTargets()); }

// Maps the width range onto 0 to 1000 and cuts fractions off. With m_minWidth at 0 and
// m_widthScale at 10000, a width of 0.05 gives 500, and 0.2 gives 2000, which is held at 1000.
std::uint16_t GripperDahuanModbus::positionValueOf(const Targets& t) const {
  const double p = std::trunc((t.width - m_minWidth) * m_widthScale);
  return static_cast<std::uint16_t>(std::clamp(p, 0.0, 1000.0));
}

// Small forces are raised to 20: a target at m_minForce computes to 0 but is sent as 20.
std::uint16_t GripperDahuanModbus::forceValueOf(const Targets& t) const {
  const double f = std::trunc((t.force - m_minForce) * m_forceScale);
  return static_cast<std::uint16_t>(std::clamp(f, 20.0, 100.0));
}

QzvSt GripperDahuanModbus::sendCmd() {
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  (void)takeTargets();  // both registers from one whole set of targets
  // Force is written first. An untolerated failure there keeps the position from being written,
  // but a tolerated one does not.
  const QzvSt st = setTargetForce();
  return st != QZV_OK ? st : setTargetWidth();
}

QzvSt GripperDahuanModbus::setTargetForce() { return sendCmd(k_regForce, forceValueOf(workerTargets())); }

QzvSt GripperDahuanModbus::setTargetWidth() { return sendCmd(k_regPosition, positionValueOf(workerTargets())); }

QzvSt GripperDahuanModbus::getCurrentWidth() {
  std::uint16_t v = 0;
  bool got = false;
  const QzvSt st = recvState(k_regWidth, &v, &got);
  if (got && v > 1000) {
    // The position runs 0 to 1000: a value beyond it is no position, and is counted as a missed reply.
    _QZV_INTERVAL_WARNING(1000, 1.0, "DH gripper [{:s}] reported position {:d}, beyond 1000", name(), v);
    got = false;
  }
  // A width of 1000 is still taken and 1001 is not. The former width stays when the reply is
  // missing or out of range, or when the scale is not positive.
  if (st == QZV_OK && got && m_widthScale > 0.0) m_width = v / m_widthScale;
  if (!got) m_replyMissed = true;
  return st;
}

QzvSt GripperDahuanModbus::getClampState() {
  std::uint16_t v = 0;
  bool got = false;
  const QzvSt st = recvState(k_regClampState, &v, &got);
  if (st == QZV_OK && got) decodeClampState(v);
  if (!got) m_replyMissed = true;
  return st;
}

// An unknown code is still published, with the old flags: 7 after 2 gives code 7 while
// reachedForce stays true. Code 3 clears all three flags.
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
  m_replyMissed = false;
  // Either read can set m_replyMissed while returning QZV_OK. If the width arrives and the clamp
  // state is lost, the new width stands beside the old flags and the round counts as missed.
  QzvSt st = getCurrentWidth();
  if (st == QZV_OK) st = getClampState();
  if (st == QZV_OK) {
    // Both replies came: the link is good; a tolerated failed read is a missed reply.
    if (!m_replyMissed) {
      linkGood();
    } else {
      linkMissed();
    }
  }
  return st;
}

void GripperDahuanModbus::threadGripper() {
  // A round that returns false ends the loop; lost replies below the failure limit do not get that
  // far.
  runWorkerLoop(k_loopMs, [this] {
    return workerStep(sendCmd(), " Failed to send gripper command") &&
           workerStep(recvState(), " Failed to receive gripper state");
  });
}

void GripperDahuanModbus::controlSimulatedGripper() {
  const bool there = moveModelledFingers(clampWidth(cycleTargets().width));
  // The clamp code is carried over unchanged, so in simulation the flags alone show the movement.
  publishMotion(motion().code, !there, there, there);
}

QzvSt GripperDahuanModbus::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  QzvSt st = readTargets(cmd, m_simulated);
  if (st != QZV_OK) return st;
  if (m_simulated) controlSimulatedGripper();
  m_fault = judgeLink();
  // Code and flags are taken in one snapshot, so clampState matches the flags written beside it.
  const Motion m = motion();
  const int clamp = m.code;
  if ((st = writeState(state, m_simulated || m_workerRunning.load(), m_width.load(), m.reachedForce, m.reachedWidth,
                       m.moving, m_desiredWidth.load())) != QZV_OK) {
    return st;
  }
  if ((st = state->setData(k_clampState, &clamp)) != QZV_OK) return writeStateError(st);
  return QZV_OK;
}

}  // namespace qzv
