/*
 * Drives a vehicle to a target pose over Modbus. A worker thread reads the pose and a hold input,
 * computes a velocity command from them, writes it back and publishes a report with pose, flags
 * and link data. The cycle's step only passes on targets and reads the newest report, so it does
 * no network traffic itself. In simulation no connection is made, and step runs the same control
 * law on a simple motion model. The connection and its first read come before the worker starts,
 * and the worker is stopped before the connection is closed.
 */
#include "MobilePlatformSeer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "QzvDeviceLinkSettings.h"

namespace qzv {

const std::string MobilePlatformSeer::k_textOk = "MOBILEPLATFORM_OK";
const std::string MobilePlatformSeer::k_textError = "MOBILEPLATFORM_ERROR";
const std::string MobilePlatformSeer::k_targetPose = "targetPose";
const std::string MobilePlatformSeer::k_state = "state";
const std::string MobilePlatformSeer::k_moving = "moving";
const std::string MobilePlatformSeer::k_reachedTarget = "reachedTarget";
const std::string MobilePlatformSeer::k_curPose = "curPose";

namespace {
enum LawPhase { k_phaseLinear = 0, k_phaseRotate, k_phaseReached, k_phaseHeading };
}  // namespace

MobilePlatformSeer::~MobilePlatformSeer() {
  // The worker uses m_master without a lock, so it must have ended before the connection is closed
  // and released.
  m_worker.stop(&m_connected);
  if (m_master) m_master->closeComm();
  m_master.reset();
}

const std::string& MobilePlatformSeer::stateText() const {
  if (m_simulated) return k_textOk;  // the model never fails
  return m_running.load() ? k_textOk : k_textError;
}

QzvSt MobilePlatformSeer::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = MobilePlatformBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "the seer platform is initialised already");
  if ((st = getConfigParams("ipAddress", &m_ipAddress)) != QZV_OK) return st;
  if ((st = getConfigParams("modbusPort", &m_port)) != QZV_OK) return st;
  if ((st = getConfigParams("slaveId", &m_slaveId)) != QZV_OK) return st;
  if ((st = readTracking()) != QZV_OK) return st;
  if ((st = readLinkLimits(tool.m_configParams, tool.m_toolName,
                           LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs}, &m_limits)) != QZV_OK) {
    return st;
  }
  // The id is later cast to eight bits, where 256 would silently turn into unit 0.
  if (m_slaveId < 0 || m_slaveId > 255) return _QZV_ERROR(QZV_FAULT, "slaveId {:d} is not a Modbus unit", m_slaveId);
  if (simulated) {
    m_curPose.store({0.0, 0.0, 0.0});
    return QZV_OK;
  }
  if ((st = connect()) != QZV_OK) return st;
  m_workerEnded = false;
  m_running = true;  // set before step can look, so "state" never flickers at start-up
  m_worker.start([this] { threadMobilePlatform(); });
  return QZV_OK;
}

QzvSt MobilePlatformSeer::connect() {
  _QZV_INFO("ip address: {}", m_ipAddress);
  _QZV_INFO("port number: {}", m_port);
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {:s}", k_modbusMasterType);
  m_master->setResponseTimeout(k_responseTimeoutMs);
  if (m_master->openComm(m_ipAddress, m_port) != QZV_OK) {
    // Taken before the master is released, since that may itself change errno.
    const int err = errno;
    m_master.reset();
    return _QZV_ERROR(QZV_FAULT, "SeerPlatform connection failed. errno: {:d}\n", err);
  }
  (void)m_worker.pauseFor(500);  // start-up only: lets the vehicle's server settle (returns early when stopped)
  m_master->setDebug(false);
  // Connected: from now on a reply is waited for no longer than it stays of
  // use (the age bound of the link), so the worker's waits and its stop stay short.
  m_master->setResponseTimeout(std::min(k_replyWaitBoundMs, m_limits.staleMs));
  // A single missed reply need not fail the start: recvRegs reports an error only at
  // k_maxFailures. Below that, got stays false and the first report goes out with a missed reply
  // and no new pose.
  bool got = false;
  if (recvRegs(m_stateRegs.data(), &got) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
  m_connected = true;
  got = got && poseFinite(m_stateRegs.data());
  if (got) updateStates(m_stateRegs.data());
  m_report.connected = true;
  publishReport(got);
  return QZV_OK;
}

// Reads the pose and the hold input as one unit: if either read fails, neither the caller's
// registers nor m_hold changes. The return value tells whether the link has failed too often in a
// row, while got tells whether this read brought data. A caller that looks only at the return
// value would take old registers for new ones.
QzvSt MobilePlatformSeer::recvRegs(unsigned short* regs, bool* got) {
  const auto unit = static_cast<std::uint8_t>(m_slaveId);
  bool holdIn = false;
  // Into a buffer of our own: a reply that failed half way never becomes the pose.
  std::array<unsigned short, 6> fresh{};
  const bool ok = m_master->readInputRegisters(unit, k_poseRegister, 6, fresh.data()) == QZV_OK &&
                  m_master->readDiscreteInputs(unit, k_holdInput, 1, &holdIn) == QZV_OK;
  if (got != nullptr) *got = ok;
  if (ok) {
    std::copy(fresh.begin(), fresh.end(), regs);
    m_recvFailures = 0;
    m_hold = holdIn;
  } else {
    ++m_recvFailures;
    _QZV_WARNING("readInputRegisters or readDiscreteInputs failed. errno: {:d}", errno);
    if (m_recvFailures >= k_maxFailures) {
      return _QZV_ERROR(QZV_FAULT, "readInputRegisters or readDiscreteInputs failed {:d} times continuously",
                        m_recvFailures);
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return QZV_OK;
}

// A failed write is counted but not repeated; the next iteration sends a newly computed command
// instead. One success clears the count, so only failures in an unbroken row reach k_maxFailures
// and end the worker.
QzvSt MobilePlatformSeer::sendRegs(const unsigned short* regs) {
  if (m_master->writeMultipleRegisters(static_cast<std::uint8_t>(m_slaveId), k_commandRegister, 6, regs) == QZV_OK) {
    m_sendFailures = 0;
  } else {
    ++m_sendFailures;
    _QZV_WARNING("writeMultipleRegisters failed. errno: {:d}", errno);
    if (m_sendFailures >= k_maxFailures) {
      return _QZV_ERROR(QZV_FAULT, "writeMultipleRegisters failed {:d} times continuously", m_sendFailures);
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return QZV_OK;
}

bool MobilePlatformSeer::poseFinite(const unsigned short* regs) const {
  if (!m_master) return false;
  // A float takes two registers, hence the step of 2: x is at 0, y at 2 and the heading at 4.
  for (int i = 0; i < 6; i += 2) {
    if (!std::isfinite(m_master->getFloatFromReg_badc(regs + i))) return false;
  }
  return true;
}

void MobilePlatformSeer::updateStates(const unsigned short* regs) {
  const Pose p{m_master ? m_master->getFloatFromReg_badc(regs) : 0.0f,
               m_master ? m_master->getFloatFromReg_badc(regs + 2) : 0.0f,
               m_master ? m_master->getFloatFromReg_badc(regs + 4) : 0.0f};
  m_curPose.store(p);
  updateFlags();
}

// Both flags follow the commanded velocities, not a measured speed. With a zero command and the
// hold input set, neither flag is true.
void MobilePlatformSeer::updateFlags() {
  if (m_cmdVelX.load() != 0.0 || m_cmdVelY.load() != 0.0 || m_cmdRotVel.load() != 0.0) {
    m_moving = true;
    m_reachedTarget = false;
  } else {
    m_moving = false;
    m_reachedTarget = !m_hold.load();
  }
}

// Control law for one iteration, in phases: turn towards the target point, drive to it, then turn
// to the target heading. It leaves its result in the m_cmd fields, which also serve as the
// previous command on the next pass. The worker calls it on a real vehicle and step calls it in
// simulation, so the two never run it at the same time.
void MobilePlatformSeer::computeCommand() {
  const std::uint64_t number = m_activeTarget.load();
  // Number 0 means that there is no target to follow. While the hold input is set the command is
  // zero too, but the target and its latch stay, so the motion goes on once the hold is released.
  if (number == 0 || m_hold.load()) {
    m_cmdVelX = 0.0;
    m_cmdVelY = 0.0;
    m_cmdRotVel = 0.0;
    return;
  }
  // The latch belongs to one target: a new target starts with the translation phase.
  if (number != m_latchTarget) {
    m_latchTarget = number;
    m_positionReached = false;
    // No phase has the value -1, so the first phase of a new target is always logged, even if it
    // equals the last phase of the target before.
    m_lawPhase = -1;
  }
  const Pose target = m_targetPose.load();
  Pose cur = m_curPose.load();
  if (!std::isfinite(cur[0]) || !std::isfinite(cur[1]) || !std::isfinite(cur[2]) || !std::isfinite(target[0]) ||
      !std::isfinite(target[1]) || !std::isfinite(target[2])) {
    m_cmdVelX = 0.0;
    m_cmdVelY = 0.0;
    m_cmdRotVel = 0.0;
    _QZV_INTERVAL_WARNING(1000, 1.0, "[MobilePlatformSeer::computeCommand] pose is not finite, platform held");
    return;
  }
  const double dx = target[0] - cur[0], dy = target[1] - cur[1];
  const double distance = std::sqrt(dx * dx + dy * dy);
  const double headingError = wrapAngle(target[2] - cur[2]);
  _QZV_INTERVAL_INFO(1000, 1.0, "detX: {}", dx);
  _QZV_INTERVAL_INFO(1000, 1.0, "detY: {}\n", dy);
  // Once within the tolerance, the position counts as reached until the target is finished or
  // replaced. Without this latch a small drift during the final turn would send the platform back
  // to driving.
  if (distance < m_distTolerance) m_positionReached = true;
  double vx = m_cmdVelX.load(), rot = m_cmdRotVel.load();
  int phase = 0;
  if (!m_positionReached.load()) {
    // The direction from the platform to the target point, not the target heading; the latter
    // matters only after the position is reached.
    const double bearing = wrapAngle(std::atan2(dy, dx));
    cur[2] = wrapAngle(cur[2]);
    m_curPose.store(cur);
    const double bearingError = wrapAngle(bearing - cur[2]);
    _QZV_INTERVAL_INFO(1000, 1.0, "tmpOri: {}", bearing);
    _QZV_INTERVAL_INFO(1000, 1.0, "currOri: {}", cur[2]);
    _QZV_INTERVAL_INFO(1000, 1.0, "detRot: {}", bearingError);
    if (std::fabs(bearingError) < m_headingTolerance) {
      phase = k_phaseLinear;
      // The Kd term subtracts a share of the previous command, which damps changes. With distance
      // 2, Kp 0.5, Kd 0.1 and a previous command of 0.4, the result is 1.0 - 0.04 = 0.96, before
      // the limits.
      vx = distance * m_linearVelKp - vx * m_linearVelKd;
      rot = 0.0;
    } else {
      phase = k_phaseRotate;
      // Close to the right bearing the platform already creeps forward at a fifth of the linear
      // law. With a heading tolerance of 0.01, an error of 0.03 rad turns and creeps, while 0.2
      // rad turns on the spot. If the tolerance is 0.05 or more, this branch never creeps.
      vx = std::fabs(bearingError) < 0.05 ? 0.2 * (distance * m_linearVelKp - vx * m_linearVelKd) : 0.0;
      rot = bearingError * m_rotVelKp - rot * m_rotVelKd;
    }
  } else if (std::fabs(headingError) < m_headingTolerance) {
    phase = k_phaseReached;
    m_positionReached = false;
    // The number read at the top is passed on, not a fresh one, because step may have taken
    // another target since then.
    finishTarget(number);
    vx = 0.0;
    rot = 0.0;
  } else {
    phase = k_phaseHeading;
    vx = 0.0;
    rot = headingError * m_rotVelKp - rot * m_rotVelKd;
  }
  if (phase != m_lawPhase) {  // one line per change of phase, not one per iteration
    m_lawPhase = phase;
    switch (phase) {
      case k_phaseLinear: _QZV_INFO("[MobilePlatformSeer::computeCommand] only adjusting linear vel"); break;
      case k_phaseRotate: _QZV_INFO("[MobilePlatformSeer::computeCommand] only adjusting rot vel"); break;
      case k_phaseReached: _QZV_INFO("[MobilePlatformSeer::computeCommand] target reached"); break;
      default: _QZV_INFO("[MobilePlatformSeer::computeCommand] xy reached but orientation not"); break;
    }
  }
  m_cmdVelX = vx;
  m_cmdVelY = 0.0;
  m_cmdRotVel = rot;
  _QZV_INTERVAL_INFO(1000, 1.0, "m_command: {}, {}, {}", vx, 0.0, rot);
}

void MobilePlatformSeer::clampCommand(double* vx, double* vy, double* rot) {
  *vx = std::clamp(m_cmdVelX.load(), -m_xVelLimit, m_xVelLimit);
  *vy = std::clamp(m_cmdVelY.load(), -m_yVelLimit, m_yVelLimit);
  *rot = std::clamp(m_cmdRotVel.load(), -m_rotVelLimit, m_rotVelLimit);
  // The limited values are written back so that the next Kd term and the flags work with what is
  // really commanded. With a limit of 0.5 and a computed 0.96, the next pass sees 0.5 as the
  // previous command.
  m_cmdVelX = *vx;
  m_cmdVelY = *vy;
  m_cmdRotVel = *rot;
}

// Besides filling six registers, this limits the stored command through clampCommand. The order
// vx, vy, rotation must match what sendRegs writes from k_commandRegister on.
QzvSt MobilePlatformSeer::cmdToRegs(unsigned short* regs) {
  if (regs == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid param: toRegs");
  double vx = 0.0, vy = 0.0, rot = 0.0;
  clampCommand(&vx, &vy, &rot);
  ModbusMasterTCP codec;  // float layout only; opens nothing
  codec.setFloatToReg_badc(static_cast<float>(vx), regs);
  codec.setFloatToReg_badc(static_cast<float>(vy), regs + 2);
  codec.setFloatToReg_badc(static_cast<float>(rot), regs + 4);
  return QZV_OK;
}

QzvSt MobilePlatformSeer::revState() {
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "seer platform hasn't been init!");
  if (!m_connected) return _QZV_ERROR(QZV_FAULT, "seer platform hasn't been connected yet!");
  bool got = false;
  if (recvRegs(m_stateRegs.data(), &got) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "recvRegs failed!");
  if (got && !poseFinite(m_stateRegs.data())) {
    // A pose that is no number is no pose: counted as a missed reply, never published or driven on.
    _QZV_INTERVAL_WARNING(1000, 1.0, "seer platform [{:s}] sent a pose that is not finite", name());
    got = false;
  }
  // sendCmd and publishReport both rely on this flag, so one missed pose zeroes the command and
  // also counts as missed in the report.
  m_poseFresh = got;
  if (got) updateStates(m_stateRegs.data());
  return QZV_OK;
}

// The pose and flags are written even after a missed reply, but the time of the last good one then
// stays as it was, so a reader can see the data grow old. m_report has no lock: init uses it
// before the worker starts, and the worker alone after that.
void MobilePlatformSeer::publishReport(bool got) {
  const Pose p = m_curPose.load();
  m_report.state = {p[0], p[1], p[2], m_moving.load(), m_reachedTarget.load()};
  if (got) {
    m_report.lastGoodNs = linkNowNs();
    m_report.missed = 0;
  } else {
    ++m_report.missed;
  }
  ++m_report.sequence;
  m_link.publish(m_report);
}

QzvSt MobilePlatformSeer::sendCmd() {
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "seer platform hasn't been init!");
  if (!m_connected) return _QZV_ERROR(QZV_FAULT, "seer platform hasn't been connected yet!");
  if (m_poseFresh) {
    computeCommand();
  } else {
    m_cmdVelX = 0.0;  // no pose this iteration: the vehicle is held, not driven on the last one
    m_cmdVelY = 0.0;
    m_cmdRotVel = 0.0;
  }
  // The zero command of a missed pose is still written to the vehicle, which would otherwise get
  // no new command in this iteration.
  if (cmdToRegs(m_cmdRegs.data()) != QZV_OK) return QZV_FAULT;
  if (sendRegs(m_cmdRegs.data()) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "sendRegs failed!");
  return QZV_OK;
}

void MobilePlatformSeer::threadMobilePlatform() {
  auto next = std::chrono::steady_clock::now();
  while (!m_worker.stopping()) {
    // Single failures do not get here, as recvRegs absorbs them until k_maxFailures in a row.
    // Leaving the loop is final: nothing starts the worker again.
    if (revState() != QZV_OK) {
      if (!m_worker.stopping()) _QZV_ERROR(QZV_FAULT, " failed to receive state from seer platform");
      break;
    }
    if (m_worker.stopping()) break;  // a stop asked for during the read ends before the next wait
    if (sendCmd() != QZV_OK) {
      if (!m_worker.stopping()) _QZV_ERROR(QZV_FAULT, " failed to send command to seer platform");
      break;
    }
    updateFlags();  // from the command just sent
    publishReport(m_poseFresh);
    next += std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    // An iteration of 5 ms would leave the schedule 4 ms behind, and four iterations would then
    // follow without a pause.
    if (next < now) next = now;  // a late iteration does not make the next ones rush
    if (!m_worker.pauseUntil(next)) break;
  }
  if (m_worker.stopping()) _QZV_INFO("terminated control loop for the seer platform");
  m_running = false;  // "state" follows the worker
  m_workerEnded = true;
  // The last report keeps the pose and the time of the last good reply, and adds only that no more
  // will follow.
  m_report.ended = true;
  ++m_report.sequence;
  m_link.publish(m_report);
}

// Moves the model by one step of 1 ms per call, so its speed is right only if step is called once
// per millisecond. At 0.5 and heading 0, x grows by 0.0005 per call. The translation uses the
// heading from before this step's rotation.
QzvSt MobilePlatformSeer::controlSimulatedMobilePlatform() {
  computeCommand();
  double vx = 0.0, vy = 0.0, rot = 0.0;
  clampCommand(&vx, &vy, &rot);
  if (vy != 0.0) {
    return _QZV_ERROR(QZV_FAULT, "control parameters are not supported [m_cmdVelX: {:f}], [m_cmdVelY: {:f}], [m_cmdRotVel: {:f}]",
                      vx, vy, rot);
  }
  Pose p = m_curPose.load();
  if (vx != 0.0) {
    p[0] += 0.001 * vx * std::cos(p[2]);
    p[1] += 0.001 * vx * std::sin(p[2]);
  }
  if (rot != 0.0) p[2] = wrapAngle(p[2] + 0.001 * rot);
  m_curPose.store(p);
  updateFlags();
  return QZV_OK;
}

// The remembered target becomes zero without a new number. If a target was seen before, the next
// command that differs from zero therefore starts a motion.
void MobilePlatformSeer::resetState() {
  m_targetPose.store({0.0, 0.0, 0.0});
  m_curPose.store({0.0, 0.0, 0.0});
  m_moving = false;
  m_reachedTarget = false;
}

QzvSt MobilePlatformSeer::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT, "no state set for [{:s}]", name());
  const ParamBase* p = cmd.getParams(k_targetPose);
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", k_targetPose);
  if (p->getData(&m_cmdTarget) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", k_targetPose);
  // A refused pose leaves the earlier target in force, and the state below reports that target,
  // not the refused one.
  if (m_cmdTarget.allFinite()) {
    (void)takeTarget({m_cmdTarget[0], m_cmdTarget[1], m_cmdTarget[2]});  // whether a motion started shows in the flags
  } else {
    _QZV_WARNING("[{:s}] refused a target pose that is not finite", name());
  }
  QzvSt st = QZV_OK;
  m_fault = nullptr;
  Pose c{};
  bool moving = false, reached = false;
  if (m_simulated) {
    if ((st = controlSimulatedMobilePlatform()) != QZV_OK) return st;
    c = m_curPose.load();
    moving = m_moving.load();
    reached = m_reachedTarget.load();
  } else {
    // The worker's newest whole report: pose and flags of one iteration.
    (void)m_link.read(&m_lastReport);  // a write under way on every try: the report taken last stays
    const VehicleState& v = m_lastReport.state;
    c = {v.x, v.y, v.heading};
    moving = v.moving;
    reached = v.reachedTarget;
    // Sequence 0 means that no report has been taken yet, so there is nothing to judge and m_fault
    // stays null.
    if (m_lastReport.sequence != 0) m_fault = linkFault(m_lastReport, m_limits, linkNowNs());
  }
  const Pose t = m_targetPose.load();
  const ParamVector3d target(t[0], t[1], t[2]), cur(c[0], c[1], c[2]);
  if ((st = state->setData(k_state, &stateText())) != QZV_OK || (st = state->setData(k_moving, &moving)) != QZV_OK ||
      (st = state->setData(k_reachedTarget, &reached)) != QZV_OK ||
      (st = state->setData(k_targetPose, &target)) != QZV_OK || (st = state->setData(k_curPose, &cur)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the platform state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
