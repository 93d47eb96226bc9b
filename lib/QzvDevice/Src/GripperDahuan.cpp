/*
 * Drives a gripper over a serial line with fixed 14-byte request and reply frames. Once
 * initialize() has succeeded, the worker alternates between sending force and width and reading
 * back width, force and clamp state, with one request and one whole reply at a time through
 * exchange(). The step() method does no serial traffic itself: it passes the targets on and copies
 * out the values stored last, or moves modelled fingers in simulation. Both directions of
 * conversion depend on the scales computed in init().
 */
#include "GripperDahuan.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qzv {

const std::string GripperDahuan::k_force = "force";

GripperDahuan::GripperDahuan() {
  Targets t;
  t.width = 0.02;
  t.force = 50.0;
  initTargets(t);
}

GripperDahuan::~GripperDahuan() {
  // The worker uses m_port in its exchanges, so it must have stopped before the port is closed.
  stopWorker(&m_initialised);
  if (m_port) m_port->closeComm();
}

QzvSt GripperDahuan::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  SerialLink link;
  QzvSt st = initSerial(tool, bridge, simulated, &link);
  if (st != QZV_OK) return st;
  m_widthScale = rangeScale(100.0, 0.0, m_maxWidth);
  m_forceScale = rangeScale(100.0, m_minForce, m_maxForce);
  if ((st = readLinkSettings(LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs})) != QZV_OK) return st;
  // Comes last, so that the scales and link limits are in place before a worker can convert a
  // value.
  return startSerial(*this, link);
}

QzvSt GripperDahuan::initComm(const std::string& port, int baudrate) {
  // A newly opened port tells nothing of the gripper's own state: sendCmd() and recvState() refuse
  // to work until getInitFlag() has seen the flag set.
  m_initialised = false;
  m_port = std::make_unique<SerialPortComm>();
  // Non-blocking: every read waits for readability with a time-out, so a
  // silent gripper never holds the worker.
  const QzvSt st = m_port->openComm(port, baudrate, 'N', 8, 1, 0, 0);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot open the serial port [{:s}]", port);
  _QZV_INFO("GripperDahuan: initComm succesfully {}, {}", port, baudrate);
  return QZV_OK;
}

// Sends one frame and collects one whole reply. The reply is usable only on QZV_OK; after a
// failure it may hold the first bytes of an answer and zeros behind them. Whether the bytes answer
// the request is left to the caller, since set commands expect an echo and get commands a value.
QzvSt GripperDahuan::exchange(const Frame& frame, Frame* reply, const char* writeError) {
  if (!m_port || !m_port->isOpen()) return QZV_FAULT;
  m_port->flushInput();  // bytes of an earlier, late reply belong to no request of ours
  if (m_port->writeBuffer(frame.data(), static_cast<int>(frame.size())) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "{:s}", writeError);
  }
  reply->fill(0);
  std::size_t have = 0;
  // One deadline covers the whole reply, so a gripper that trickles single bytes cannot stretch
  // the wait. The steady clock keeps it unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_replyTimeoutMs);
  while (have < reply->size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_port->readSelect(static_cast<int>(left.count())) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "recvRegs-readBuffer failed! {:d} of 14 bytes", have);
    }
    // Goes in as the room left and is then taken as the count received. If 6 bytes come first, the
    // next round asks for 8 and stores them from index 6.
    int n = static_cast<int>(reply->size() - have);
    if (m_port->readBuffer(n, reply->data() + have) != QZV_OK || n <= 0) {
      return _QZV_ERROR(QZV_FAULT, "recvRegs-readBuffer failed!");
    }
    have += static_cast<std::size_t>(n);
  }
  return QZV_OK;
}

// The gripper accepts a set command by returning the same frame. Any differing byte makes the
// command fail, and both frames are then logged side by side for comparison.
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

// A closed port clears the flag yet returns QZV_OK; initialize() still fails in that case, because
// its next exchange() tests the port again. A failed exchange leaves the flag as it was.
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
  // This command must be echoed before the initialisation itself is requested; a different answer
  // stops the sequence here.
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
    // No pause follows the last poll, as nothing would be read after it. A pause that returns
    // false ends the wait early, and both ways lead to the error below.
    if (poll == k_initPolls || !pause(k_initPollMs)) break;
  }
  return _QZV_ERROR(QZV_FAULT, "GripperDahuan: init failed!");
}

std::uint8_t GripperDahuan::widthByte() { return widthByteOf(takeTargets()); }

std::uint8_t GripperDahuan::forceByte() { return forceByteOf(takeTargets()); }

// Fractions are cut off, not rounded: with m_widthScale at 1000, a width of 0.0257 gives 25.7 and
// is sent as 25. The clamp comes before the cast because converting a double outside the byte's
// range is undefined.
std::uint8_t GripperDahuan::widthByteOf(Targets& t) const {
  t.width = clampWidth(t.width);  // the worker's own copy
  return static_cast<std::uint8_t>(std::clamp(std::trunc(t.width * m_widthScale), 0.0, 255.0));
}

// The lowest value sent is 20, even for a target at m_minForce. With m_minForce at 10 and
// m_forceScale at 2, a force of 15 gives 10 and is raised to 20, while 40 gives 60 and passes
// unchanged.
std::uint8_t GripperDahuan::forceByteOf(const Targets& t) const {
  const double f = std::trunc((t.force - m_minForce) * m_forceScale);
  return static_cast<std::uint8_t>(std::clamp(f, 20.0, 100.0));
}

QzvSt GripperDahuan::sendCmd() {
  if (!m_port || !m_port->isOpen()) return _QZV_ERROR(QZV_FAULT, "The comm hasn't been initializd!");
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  (void)takeTargets();  // both frames from one whole set of targets
  // Force goes first, so a new width is not requested unless the force that belongs to it was
  // accepted.
  const QzvSt st = setTargetForce();
  return st != QZV_OK ? st : setTargetWidth();
}

QzvSt GripperDahuan::setTargetForce() {
  Frame force = k_cmdSetForce;
  force[9] = forceByteOf(workerTargets());
  return sendSetCmd(force);
}

QzvSt GripperDahuan::setTargetWidth() {
  Frame width = k_cmdSetWidth;
  width[9] = widthByteOf(workerTargets());
  return sendSetCmd(width);
}

// A negative maxValue switches the range check off, for registers whose caller judges the value
// itself. With maxValue at 100, a reply of 101 is refused.
QzvSt GripperDahuan::sendGetCmd(const Frame& request, Frame* reply, int maxValue) {
  const QzvSt st = exchange(request, reply, "sendGetCmd-writeBuffer failed!");
  if (st != QZV_OK) return st;
  // A reply carries the frame's header, device, register and trailer, and a
  // value within the register's range; anything else answers nothing of ours.
  const Frame& r = *reply;
  if (r[0] != 0xFF || r[1] != 0xFE || r[2] != 0xFD || r[3] != 0xFC || r[4] != request[4] || r[5] != request[5] ||
      r[13] != 0xFB || (maxValue >= 0 && r[9] > maxValue)) {
    return _QZV_ERROR(QZV_FAULT, "GripperDahuan: the reply to register 0x{:02x} does not answer it (value {:d})",
                      request[5], r[9]);
  }
  return QZV_OK;
}

QzvSt GripperDahuan::getCurrentWidth() {
  Frame w{};
  const QzvSt st = sendGetCmd(k_cmdGetWidth, &w, 100);  // a percentage of the stroke
  // Reverses widthByteOf(): with a scale of 1000, a value of 50 becomes 0.05. Without a positive
  // scale the division has no meaning, and the former width stays.
  if (st == QZV_OK && m_widthScale > 0.0) m_width = w[9] / m_widthScale;
  return st;
}

QzvSt GripperDahuan::getCurrentForce() {
  Frame f{};
  const QzvSt st = sendGetCmd(k_cmdGetForce, &f, 100);  // a percentage of the force range
  if (st == QZV_OK && m_forceScale > 0.0) m_measuredForce = f[9] / m_forceScale;
  return st;
}

QzvSt GripperDahuan::getClampState() {
  Frame c{};
  const QzvSt st = sendGetCmd(k_cmdGetClampState, &c, -1);  // the table below decides
  if (st != QZV_OK) return st;
  switch (c[9]) {
    case 0: publishMotion(c[9], true, false, false); break;
    case 2: publishMotion(c[9], false, true, false); break;
    case 3: publishMotion(c[9], false, false, true); break;
    // A code outside the table, 1 included, counts as a failed read and so ends the worker.
    default: return _QZV_ERROR(QZV_FAULT, "getClampState failed!");
  }
  return QZV_OK;
}

QzvSt GripperDahuan::recvState() {
  if (!m_port || !m_port->isOpen()) return _QZV_ERROR(QZV_FAULT, "The comm hasn't been initializd!");
  if (!m_initialised) return _QZV_ERROR(QZV_FAULT, "The gripper hasn't been initializd!");
  // Each decoded value changes only from its own whole reply.
  QzvSt st = getCurrentWidth();
  if (st == QZV_OK) st = getCurrentForce();
  if (st == QZV_OK) st = getClampState();
  if (st == QZV_OK) linkGood();  // a failed read ends the worker, which the link then says
  return st;
}

void GripperDahuan::threadGripper() {
  // The && skips the read when the send has failed, so a round stops at its first error.
  runWorkerLoop(k_loopMs, [this] {
    return workerStep(sendCmd(), " Failed to send gripper command") &&
           workerStep(recvState(), " Failed to receive gripper state");
  });
}

void GripperDahuan::controlSimulatedGripper() {
  const bool there = moveModelledFingers(clampWidth(cycleTargets().width));
  publishMotion(0, !there, there, there);
  m_current = there ? 0.0 : 1.0;
}

QzvSt GripperDahuan::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return QZV_FAULT;
  QzvSt st = readTargets(cmd, m_simulated);
  if (st != QZV_OK) return st;
  if (m_simulated) controlSimulatedGripper();
  m_fault = judgeLink();
  const double f = m_measuredForce.load(), cur = m_current.load();
  // One snapshot supplies all three flags, so they belong to the same published motion.
  const Motion m = motion();
  if ((st = writeState(state, m_simulated || m_workerRunning.load(), m_width.load(), m.reachedForce, m.reachedWidth,
                       m.moving, m_desiredWidth.load())) != QZV_OK) {
    return st;
  }
  if ((st = state->setData(k_force, &f)) != QZV_OK || (st = state->setData(k_current, &cur)) != QZV_OK) {
    return writeStateError(st);
  }
  return QZV_OK;
}

}  // namespace qzv
