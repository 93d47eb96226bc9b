/*
 * Drives a gripper whose registers travel through the arm link's device bridge, not over a port of
 * its own. The worker waits for arm power, enables the gripper, then repeatedly fills the command
 * record m_cmd, exchanges it and decodes the state record m_stateRec. The step() method supplies
 * the arm power flag and the targets, so it has to be called for the handshake to get going, and
 * it writes no state until the gripper has reported itself enabled. Worker and cycle share atomics
 * and the target set.
 */
#include "GripperZarnik.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qzv {

namespace {
// Nearest integer, halves away from zero, kept in 16 bits.
std::uint16_t toReg(double v) { return static_cast<std::uint16_t>(static_cast<std::int64_t>(std::round(v))); }
// With hi below lo the result is lo, as in clampInto(5, 2, 1), which gives 2; std::clamp alone is
// undefined for such bounds.
double clampInto(double v, double lo, double hi) { return std::clamp(v, lo, std::max(lo, hi)); }
}  // namespace

const std::string GripperZarnik::k_targetCurrent = "targetCurrent";
const std::string GripperZarnik::k_ctrlMode = "ctrlMode";

GripperZarnik::GripperZarnik() {
  Targets t;
  t.current = 1.0;
  t.mode = 1;
  initTargets(t);
}

GripperZarnik::~GripperZarnik() {
  // The worker must be gone before the exchange is cancelled, or it could hand the same record to
  // the bridge again.
  stopWorker();
  // The bridge must not write into this record once it is gone.
  if (m_bridge != nullptr) m_bridge->cancelExchange(&m_stateRec);
}

QzvSt GripperZarnik::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = GripperBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  int slave = 0, baud = 0, inAddr = 0, holdAddr = 0;
  const std::pair<const char*, int*> ints[] = {
      {"slaveAddr", &slave}, {"baudrate", &baud}, {"inputRegBgnAddr", &inAddr}, {"holdingRegBgnAddr", &holdAddr}};
  for (const auto& [name, v] : ints) {
    if ((st = getConfigParams(name, v)) != QZV_OK) return st;
  }
  const std::pair<const char*, double*> doubles[] = {{"maxCurrent", &m_maxCurrent},
                                                     {"minCurrent", &m_minCurrent},
                                                     {"widthTolerance", &m_widthTolerance},
                                                     {"forceTolerance", &m_forceTolerance}};
  for (const auto& [name, v] : doubles) {
    if ((st = getConfigParams(name, v)) != QZV_OK) return st;
  }
  // Starts from an empty record, so the first call that flips an update flag finds it at 0.
  m_cmd = ZarnikGripperCmd{};
  m_cmd.slaveAddress = static_cast<std::uint16_t>(slave);
  m_cmd.modbusBaudrate = static_cast<std::uint32_t>(baud);
  m_cmd.inputRegisterStartingAddress = static_cast<std::uint32_t>(inAddr);
  m_cmd.holdingRegisterStartingAddress = static_cast<std::uint32_t>(holdAddr);
  m_stateRec = ZarnikGripperState{};
  if ((st = readLinkSettings(LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs})) != QZV_OK) return st;
  bool enableInSimulator = false;
  if ((st = getConfigParams("enableInSimulator", &enableInSimulator)) != QZV_OK) return st;
  if (simulated && !enableInSimulator) return QZV_OK;
  // The registers travel through the arm link: without its bridge there is no way to the gripper.
  if (bridge == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the Zarnik gripper [{:s}] needs the arm link's device bridge, which this robot lacks",
                      name());
  }
  // From here on the worker calls through m_bridge without testing it, which is why a missing
  // bridge is refused above.
  startWorker([this] { threadGripper(); });
  return QZV_OK;
}

// The mode occupies bits 1 and 2, between bit0 and bit3. With bit0 and bit3 set, mode 1 gives 0x01
// + 0x08 + 0x02 = 0x0B and mode 3 gives 0x0F. The mask keeps a larger mode from spilling into
// bit3.
std::uint16_t GripperZarnik::controlWordOf(const GripperControlWord& w) {
  std::uint16_t word = 0;
  if (w.bit0 != 0) word |= 0x01;
  if (w.bit3 != 0) word |= 0x08;
  if (w.bit4 != 0) word |= 0x10;
  if (w.bit5 != 0) word |= 0x20;
  word |= static_cast<std::uint16_t>((w.mode & 0x03) << 1);
  return word;
}

// A mode outside 0 to 3 is not taken over; the word keeps the mode that GripperControlWord starts
// with.
std::uint16_t GripperZarnik::controlWord(int ctrlMode) {
  GripperControlWord w;
  w.bit0 = 1;
  w.bit3 = 1;
  if (ctrlMode >= 0 && ctrlMode <= 3) w.mode = static_cast<std::uint8_t>(ctrlMode);
  return controlWordOf(w);
}

QzvSt GripperZarnik::setControlWordToReg(const GripperControlWord& word) {
  m_cmd.holdingRegisterValue[0] = controlWordOf(word);
  return QZV_OK;
}

// Like the three setters after it, this works on the worker's copy, so takeTargets() must have run
// first. The limited value is written back to that copy. A width of 0.05 becomes 5000.
std::uint16_t GripperZarnik::setTargetWidthToReg() {
  const double width = workerTargets().width = clampInto(workerTargets().width, m_minWidth, m_maxWidth);
  return m_cmd.holdingRegisterValue[1] = toReg(width * 1000.0 * 100.0);
}

// Same scaling as the width: 0.1 becomes 10000.
std::uint16_t GripperZarnik::setTargetVelToReg() {
  const double vel = workerTargets().vel = clampInto(workerTargets().vel, m_minVel, m_maxVel);
  return m_cmd.holdingRegisterValue[2] = toReg(vel * 1000.0 * 100.0);
}

// Two decimals are kept: 12.5 becomes 1250.
std::uint16_t GripperZarnik::setTargetForceToReg() {
  const double force = workerTargets().force = clampInto(workerTargets().force, m_minForce, m_maxForce);
  return m_cmd.holdingRegisterValue[3] = toReg(force * 100.0);
}

std::uint16_t GripperZarnik::setTargetCurrentToReg() {
  const double current = workerTargets().current = clampInto(workerTargets().current, m_minCurrent, m_maxCurrent);
  return m_cmd.holdingRegisterValue[4] = toReg(current * 100.0);
}

QzvSt GripperZarnik::cmdToRegs() {
  const int mode = takeTargets().mode;  // one whole set of targets for the whole command
  GripperControlWord word;
  word.bit0 = 1;
  word.bit3 = 1;
  if (mode >= 0 && mode <= 3) word.mode = static_cast<std::uint8_t>(mode);
  if (setControlWordToReg(word) != QZV_OK) return QZV_FAULT;
  (void)setTargetWidthToReg();
  (void)setTargetVelToReg();
  (void)setTargetForceToReg();
  (void)setTargetCurrentToReg();
  // Both flags flip with every call, between 0 and 63 and between 0 and 15, so successive commands
  // differ even when the targets stay the same.
  m_cmd.inputRegisterUpdateFlag = m_cmd.inputRegisterUpdateFlag == 0 ? 63 : 0;
  m_cmd.holdingRegisterUpdateFlag = m_cmd.holdingRegisterUpdateFlag == 0 ? 15 : 0;
  return QZV_OK;
}

void GripperZarnik::updateStates(const ZarnikGripperState& rec) {
  const auto& r = rec.inputRegisterValue;
  // Both bits must be set; 0x10 or 0x20 alone does not count as enabled.
  m_enabled = (r[0] & 0x30) == 0x30;
  const double width = r[1] / 100.0 / 1000.0;
  // The register holds a signed value in 16 bits: 0xFF9C is -100, which becomes 1.0 once the sign
  // is dropped. Without the cast it would read as 655.0 or so.
  const double force = std::fabs(static_cast<std::int16_t>(r[3]) / 100.0);
  m_width = width;
  m_force = force;
  m_current = std::fabs(static_cast<std::int16_t>(r[5]) / 100.0);
  // Against the newest whole targets, kept within the limits as they are sent.
  Targets& t = takeTargets();
  t.width = clampInto(t.width, m_minWidth, m_maxWidth);
  t.force = clampInto(t.force, m_minForce, m_maxForce);
  // The comparison is strict. With a tolerance of 0.001 and a target of 0.05, a reading of 0.0495
  // counts as reached, whereas a tolerance of 0 can never be met.
  m_reachedWidth = m_widthTolerance > std::fabs(t.width - width);
  const bool reachedForce = m_forceTolerance > std::fabs(t.force - force);
  m_reachedForce = reachedForce;
  m_moving = !reachedForce;
}

QzvSt GripperZarnik::initialize() {
  _QZV_INFO("Waitting for serve on......\n");
  // This wait has no time limit, since the arm may be powered much later. It ends when step()
  // reports power or when pause() returns false.
  while (!m_armPowered.load()) {
    if (!pause(k_handshakeStepMs)) return QZV_FAULT;
  }
  _QZV_INFO("Serve on OK!\n");
  m_cmd.holdingRegisterValue[0] = k_enableControlWord;
  m_cmd.holdingRegisterUpdateFlag = 15;
  // A gripper that never reports itself enabled must not keep the worker forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_enableTimeoutMs);
  while (!m_enabled.load()) {
    // Flipped before each exchange, while the holding register flag stays at 15 and the enable
    // word is repeated.
    m_cmd.inputRegisterUpdateFlag = m_cmd.inputRegisterUpdateFlag == 0 ? 63 : 0;
    const QzvSt st = m_bridge->setExchangeData(m_cmd, &m_stateRec);
    if (st != QZV_OK) return _QZV_ERROR(st, "the device bridge refused the gripper's exchange");
    updateStates(m_bridge->readState(m_stateRec));
    // Tested before the deadline, so a gripper that reports itself enabled in the last reply still
    // succeeds.
    if (m_enabled.load()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      return _QZV_ERROR(QZV_FAULT, "the Zarnik gripper [{:s}] did not report itself enabled within {:d} ms", name(),
                        k_enableTimeoutMs);
    }
    if (!pause(k_handshakeStepMs)) return QZV_FAULT;
  }
  _QZV_INFO("GripperZarnik::initialize OK!\n");
  return QZV_OK;
}

void GripperZarnik::threadGripper() {
  // Running from the start of the handshake: the cycle shows the state only once the
  // gripper has reported itself enabled, and from then on it must see a running worker
  // (a failed handshake ends the worker, which the cycle then shows as an error).
  m_workerRunning = true;
  if (initialize() != QZV_OK) {
    endWorker();
    return;
  }
  // The first refused exchange ends the loop; there is no count of tolerated failures here. The
  // link is marked good only after the state has been decoded.
  runWorkerLoop(k_loopMs, [this] {
    QzvSt st = cmdToRegs();
    if (st == QZV_OK) st = m_bridge->setExchangeData(m_cmd, &m_stateRec);
    if (st != QZV_OK) {
      _QZV_ERROR(QZV_FAULT, " failed to exchange data with zarnik gripper!");
      return false;
    }
    updateStates(m_bridge->readState(m_stateRec));
    linkGood();
    return true;
  });
}

QzvSt GripperZarnik::step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) {
  m_sensorData = sensor;
  // Passed on before any early return: the handshake waits for this flag, and the gripper cannot
  // become enabled without it.
  m_armPowered = sensor.jntCmdActive;
  m_fault = judgeLink();  // an ended or stuck worker
  // Until then the call succeeds without reading the command or touching the state, even when
  // state is null. The link has been judged by this point, so a failed handshake can still show in
  // m_fault.
  if (!m_enabled.load()) return QZV_OK;
  if (state == nullptr) return QZV_FAULT;
  double width = 0.0, force = 0.0, vel = 0.0, current = 0.0;
  int mode = 0;
  QzvSt st = cmd.getData(k_targetWidth, &width);
  if (st == QZV_OK) st = cmd.getData(k_targetForce, &force);
  if (st == QZV_OK) st = cmd.getData(k_targetVel, &vel);
  if (st == QZV_OK) st = cmd.getData(k_targetCurrent, &current);
  if (st == QZV_OK) st = cmd.getData(k_ctrlMode, &mode);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the gripper command of [{:s}]", name());
  // Reached only when all five values were read, so an incomplete command leaves the former
  // targets in force. The values are matched by position, and swapping two of the doubles would
  // still compile.
  setTargets({force, width, vel, current, mode});
  const double cur = m_current.load();
  if ((st = writeState(state, m_workerRunning.load(), m_width.load(), m_reachedForce.load(), m_reachedWidth.load(),
                       m_moving.load(), 0.0)) != QZV_OK) {
    return st;
  }
  if ((st = state->setData(k_current, &cur)) != QZV_OK) return writeStateError(st);
  return QZV_OK;
}

}  // namespace qzv
