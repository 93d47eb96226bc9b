/*
 * Turns a linear and an angular velocity into two wheel speeds and sends them to one servo drive
 * per wheel over serial lines. The cycle's step publishes the wheel command and judges the link by
 * the newest report. A worker thread takes the command, sends a frame to the left and then the
 * right drive, waits for the replies and publishes counts and times from them. Missing or damaged
 * replies are counted and not treated as errors, while a refused or unexpected reply ends the
 * worker. In simulation no port is opened and no worker runs.
 */
#include "MobilePlatformZarnik.h"

#include "QzvDeviceLinkSettings.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace qzv {

const std::string MobilePlatformZarnik::k_targetLinearVel = "targetLinearVel";
const std::string MobilePlatformZarnik::k_targetAngularVel = "targetAngularVel";
const std::string MobilePlatformZarnik::k_state = "state";
const std::string MobilePlatformZarnik::k_textOk = "MOBILEPLATFORM_OK";
const std::string MobilePlatformZarnik::k_textError = "MOBILEPLATFORM_ERROR";

namespace {
constexpr double k_pi = 3.14159265358979323846;
}  // namespace

// ---- the drive ----------------------------------------------------------------

MobilePlatformZarnikServo::MobilePlatformZarnikServo(const double& wheelRadius, const double& reductionRatio)
    : m_wheelRadius(wheelRadius), m_reductionRatio(reductionRatio) {}

MobilePlatformZarnikServo::~MobilePlatformZarnikServo() {
  // Waits for an exchange under way, so the port is not closed between a frame and its reply.
  std::lock_guard<std::mutex> g(m_lock);
  if (m_port) m_port->closeComm();
}

// Gives the byte that makes all ten bytes of a frame add up to 0 modulo 256, which is what
// checkReply tests. For a velocity of 0 the first nine bytes add up to 0x183, so the checksum is
// 0x100 - 0x83 = 0x7D.
QzvSt MobilePlatformZarnikServo::checkLRC(const Frame& frame, std::uint8_t* checksum) {
  if (checksum == nullptr) return QZV_FAULT;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 9; ++i) sum += frame[i];
  *checksum = static_cast<std::uint8_t>((0x100u - (sum & 0xFFu)) & 0xFFu);
  return QZV_OK;
}

MobilePlatformZarnikServo::Frame MobilePlatformZarnikServo::velocityFrame(std::int32_t value) {
  Frame f = {0x01, 0x23, 0xFF, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto u = static_cast<std::uint32_t>(value);  // two's complement
  // The lowest byte goes first: 100000 is 0x000186A0 and is sent as A0 86 01 00. The unsigned copy
  // keeps the shifts well defined for negative values; -100 is sent as 9C FF FF FF.
  for (std::size_t i = 0; i < 4; ++i) f[5 + i] = static_cast<std::uint8_t>((u >> (8 * i)) & 0xFFu);
  (void)checkLRC(f, &f[9]);  // never fails with a target byte
  return f;
}

QzvSt MobilePlatformZarnikServo::init(const std::string& portName, int baudrate) {
  if (baudrate < 0) return _QZV_ERROR(QZV_FAULT, "Invalid Servo Baudrate.");
  m_baudrate = baudrate;
  if (portName.empty()) return _QZV_ERROR(QZV_FAULT, "Serial port not identified.");
  m_portName = portName;
  {
    // The lock ends with this block because exchange takes the same mutex for the frames below.
    // Holding it across them would deadlock.
    std::lock_guard<std::mutex> g(m_lock);
    m_port = std::make_unique<SerialPortComm>();
    // Non-blocking reads: every reply is waited for with select and a
    // time-out, so a silent drive never holds the caller.
    if (m_port->openComm(portName, baudrate, 'N', 8, 1, 0, 0) != QZV_OK) {
      m_port.reset();
      return _QZV_ERROR(QZV_FAULT, "Serial could not be established.");
    }
  }
  // Sent one at a time and in this order, with a pause after each. A drive that stays silent does
  // not stop the start-up, since writeServo returns QZV_OK for it; only the count of missed
  // replies shows it.
  for (const Frame* f : {&k_initServoWorkModeCmd, &k_initControlWordCmd, &k_initServoControlCmd}) {
    const QzvSt st = writeServo(*f);
    if (st != QZV_OK) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_initPauseMs));
  }
  return QZV_OK;
}

// Sorts a reply by how far it can be believed. Length, checksum and echoed bytes come first,
// because the command byte means something only in an intact frame that belongs to this request.
// It uses no member data and can be called without a port.
MobilePlatformZarnikServo::Reply MobilePlatformZarnikServo::checkReply(const Frame& request, const std::uint8_t* reply,
                                                                        std::size_t length) {
  if (reply == nullptr || length == 0) return Reply::Silent;
  if (length < request.size()) return Reply::Garbled;
  unsigned sum = 0;
  for (std::size_t i = 0; i < request.size(); ++i) sum += reply[i];
  // The node, the object index and the sub-index come back as they were sent.
  if ((sum & 0xFFu) != 0 || reply[0] != request[0] || reply[2] != request[2] || reply[3] != request[3] ||
      reply[4] != request[4]) {
    return Reply::Garbled;
  }
  if (reply[1] == 0x80) return Reply::Refused;
  const bool read = request[1] == 0x40;
  // The accepted answer depends on the request: 0x40 expects one of three read answers, and other
  // requests expect 0x60. An intact frame with another command byte counts as Unexpected, not as
  // Garbled.
  const bool answers = read ? (reply[1] == 0x43 || reply[1] == 0x4B || reply[1] == 0x4F) : reply[1] == 0x60;
  return answers ? Reply::Acknowledged : Reply::Unexpected;
}

MobilePlatformZarnikServo::Reply MobilePlatformZarnikServo::exchange(const Frame& frame) const {
  // Held for the whole exchange, so two callers cannot mix their frames or take each other's
  // replies.
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_port || !m_port->isOpen()) return Reply::Unexpected;
  m_port->flushInput();  // a late reply to an earlier frame answers nothing of ours
  if (m_port->writeBuffer(frame.data(), static_cast<int>(frame.size())) != QZV_OK) return Reply::Unexpected;
  // The reply buffer holds one frame: a drive that floods the line is read
  // no further than that within the reply wait.
  Frame reply{};
  std::size_t have = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_replyWaitMs);
  while (have < reply.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The remaining time is worked out anew for each piece, so a reply that arrives in parts, say
    // 4 bytes and then 6, still shares one deadline. Less than a full millisecond rounds down to 0
    // and ends the wait.
    if (left <= 0 || m_port->readSelect(static_cast<int>(left)) != QZV_OK) break;
    int n = static_cast<int>(reply.size() - have);
    if (m_port->readBuffer(n, reply.data() + have) != QZV_OK || n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  // If the wait ended early, have tells the cases apart: 0 bytes is Silent, 1 to 9 bytes is
  // Garbled.
  const Reply r = checkReply(frame, reply.data(), have);
  if (r == Reply::Acknowledged) {
    m_silent = 0;
    m_lastGoodNs = linkNowNs();
  } else if (r == Reply::Silent || r == Reply::Garbled) {
    // Refused and Unexpected leave the count alone: the drive did answer, and writeServo turns
    // these into errors.
    ++m_silent;
  }
  return r;
}

// QZV_OK does not prove that the drive took the frame, as it also covers silent and garbled
// replies. A caller that needs to know must pass reply.
QzvSt MobilePlatformZarnikServo::writeServo(const Frame& frame, Reply* reply) const {
  const Reply r = exchange(frame);
  if (reply != nullptr) *reply = r;
  switch (r) {
    case Reply::Acknowledged: return QZV_OK;
    case Reply::Silent:
    case Reply::Garbled:
      // Passed on as a missed reply (the link counts it), never silently.
      _QZV_INTERVAL_WARNING(1000, 1.0, "servo drive on [{:s}] {:s} ({:d} frames in a row)", m_portName,
                            r == Reply::Silent ? "did not answer" : "answered with a garbled frame", m_silent.load());
      return QZV_OK;
    case Reply::Refused: return _QZV_ERROR(QZV_FAULT, "Failed to Write Servo.");
    case Reply::Unexpected: break;
  }
  return _QZV_ERROR(QZV_FAULT, "Write Servo Error.");
}

QzvSt MobilePlatformZarnikServo::velToEncoderNum(double velocity, std::int32_t* value) const {
  if (value == nullptr) return QZV_FAULT;
  // Written as a negated comparison so that a radius of NaN is refused along with zero and
  // negative ones.
  if (!std::isfinite(velocity) || !(m_wheelRadius > 0.0)) return _QZV_ERROR(QZV_FAULT, "Invalid motion params.");
  // Converts wheel speed to motor rpm, then to the drive's number. Radius 0.1, ratio 10 and
  // velocity 0.5 give about 477.46 rpm, then 13037.97, cut to 13037 and multiplied by 100 to
  // 1303700. Cutting towards zero treats both directions alike. Below 3000 rpm the result stays
  // under 8192000, far inside the 32-bit range.
  const double rpm = velocity * m_reductionRatio * 60.0 / (2.0 * k_pi * m_wheelRadius);
  // Beyond 3000 rpm either way the drive gets the 3000 rpm value.
  if (rpm >= 3000.0) {
    *value = k_maxVelocityValue;
  } else if (rpm <= -3000.0) {
    *value = -k_maxVelocityValue;
  } else {
    *value = static_cast<std::int32_t>(std::trunc(rpm * 512.0 * 100.0 / 1875.0)) * 100;
  }
  return QZV_OK;
}

QzvSt MobilePlatformZarnikServo::setVelocity(double velocity, bool* acknowledged) {
  if (acknowledged != nullptr) *acknowledged = false;
  if (m_wheelRadius < 0.0) return _QZV_ERROR(QZV_FAULT, "Invalid motion params.");
  std::int32_t value = 0;
  QzvSt st = velToEncoderNum(velocity, &value);
  if (st != QZV_OK) return st;
  // Stored before the frame is sent, so lastValue gives what was last commanded, whether or not
  // the drive acknowledged it.
  m_lastValue = value;
  Reply r = Reply::Silent;
  st = writeServo(velocityFrame(value), &r);
  if (acknowledged != nullptr) *acknowledged = r == Reply::Acknowledged;
  return st;
}

// ---- the platform --------------------------------------------------------------

MobilePlatformZarnik::~MobilePlatformZarnik() {
  // The worker uses the drives through m_left and m_right, which point into m_servos, so it must
  // end before the map is cleared.
  m_worker.stop();
  m_servos.clear();  // closes both lines
}

const MobilePlatformZarnikServo* MobilePlatformZarnik::servo(const std::string& port) const {
  const auto it = m_servos.find(port);
  return it == m_servos.end() ? nullptr : it->second.get();
}

QzvSt MobilePlatformZarnik::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = MobilePlatformBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "the Zarnik platform is initialised already");
  if ((st = getConfigParams("rightWheelPortName", &m_rightPort)) != QZV_OK) return st;
  if ((st = getConfigParams("leftWheelPortName", &m_leftPort)) != QZV_OK) return st;
  if ((st = getConfigParams("servoBaudrate", &m_servoBaudrate)) != QZV_OK) return st;
  if ((st = getConfigParams("axisLength", &m_axisLength)) != QZV_OK) return st;
  if ((st = getConfigParams("wheelRadius", &m_wheelRadius)) != QZV_OK) return st;
  if ((st = readTracking()) != QZV_OK) return st;
  if ((st = readLinkLimits(tool.m_configParams, tool.m_toolName,
                           LinkLimits{LinkLimits::k_defaultMissedReplies, k_defaultStaleMs}, &m_limits)) != QZV_OK) {
    return st;
  }
  if (simulated) {
    _QZV_INFO("Run Zarnik mobile platform in simulation");
    m_curPose.store({0.0, 0.0, 0.0});
    return QZV_OK;
  }
  if ((st = setupConnection(m_rightPort)) != QZV_OK) return st;
  if ((st = setupConnection(m_leftPort)) != QZV_OK) return st;
  // These pointers do not own the drives. They spare the worker a map lookup and are valid only as
  // long as the map entries are not replaced.
  m_left = m_servos[m_leftPort].get();
  m_right = m_servos[m_rightPort].get();
  if (m_left == nullptr || m_right == nullptr) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  // The start-up frames are the first exchanges: the cycle judges the drives by
  // them until the worker's first report.
  Report first;
  first.sequence = 1;
  first.connected = true;
  // -1 tells account that no drive has been counted yet; without it, the older of the two times
  // could not be picked.
  std::int64_t lastGood = -1;
  account(*m_left, &first.missed, &lastGood);
  account(*m_right, &first.missed, &lastGood);
  first.lastGoodNs = lastGood;
  m_link.publish(first);
  // Set before the start, since the worker clears it when it ends.
  m_running = true;
  m_worker.start([this] { threadVelControl(); });
  m_curPose.store({0.0, 0.0, 0.0});
  return QZV_OK;
}

QzvSt MobilePlatformZarnik::setupConnection(const std::string& portName) {
  if (!(m_wheelRadius > 0.0) || m_servoBaudrate < 1) return _QZV_ERROR(QZV_FAULT, "Invalid Params for Servo.");
  auto drive = std::make_unique<MobilePlatformZarnikServo>(m_wheelRadius, k_reductionRatio);
  drive->setInitPause(m_servoInitPauseMs);
  MobilePlatformZarnikServo* d = drive.get();
  // The drive enters the map before its init runs, so one whose port fails to open stays there
  // until it is replaced or the platform is destroyed.
  m_servos[portName] = std::move(drive);  // replaces (and closes) an earlier drive of that port
  if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  const QzvSt st = d->init(portName, m_servoBaudrate);
  if (st != QZV_OK) return st;
  _QZV_INFO("Successfully connected to port {:s}", portName);
  return QZV_OK;
}

QzvSt MobilePlatformZarnik::sendWheelVelocity(const std::string& wheel, double velocity) {
  // The comparison is negated so that NaN fails it too. A speed that is too high is refused, not
  // reduced, and in the worker this error ends the loop.
  if (!(std::fabs(velocity) <= k_maxWheelVel)) return _QZV_ERROR(QZV_FAULT, "Too fast wheel vel for test.");
  const std::string* port = wheel == "left" ? &m_leftPort : wheel == "right" ? &m_rightPort : nullptr;
  if (port == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid Wheel Name.");
  const auto it = m_servos.find(*port);
  if (it == m_servos.end() || !it->second) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  return it->second->setVelocity(velocity);
}

// Folds one drive into a joint result that is as bad as the worse drive. With 0 and 3 missed
// replies the result is 3, and of two reply times the older one counts, so a healthy wheel cannot
// hide a failing one.
void MobilePlatformZarnik::account(const MobilePlatformZarnikServo& drive, std::uint32_t* missed,
                                   std::int64_t* lastGood) const {
  const auto m = static_cast<std::uint32_t>(drive.silentReplies());
  if (m > *missed) *missed = m;
  const std::int64_t g = drive.lastGoodNs();
  if (*lastGood == -1 || g < *lastGood) *lastGood = g;  // the older of the two drives
}

void MobilePlatformZarnik::threadVelControl() {
  static const std::string k_left = "left", k_right = "right";
  // Starts from the report that init published, so the first pass already judges the drives by
  // their start-up replies.
  Report report = m_link.load();
  WheelCommand cmd;
  auto next = std::chrono::steady_clock::now();
  while (!m_worker.stopping()) {
    (void)m_command.read(&cmd);  // a write under way on every try: the last command taken stays
    // Before sending: a platform whose drive cannot be trusted is brought to rest,
    // whatever the command (one wheel alone would turn it on the spot).
    const bool trusted = linkFault(report, m_limits, linkNowNs()) == nullptr;
    // Zero velocities are still sent, and their replies keep the counts up to date. The command is
    // followed again as soon as linkFault returns nullptr.
    const double left = trusted ? cmd.left : 0.0;
    const double right = trusted ? cmd.right : 0.0;
    QzvSt st = sendWheelVelocity(k_left, left);
    // A missed reply on the left still returns QZV_OK, so the right wheel gets its frame. Only a
    // real error on the left skips it.
    if (st == QZV_OK) st = sendWheelVelocity(k_right, right);
    if (st != QZV_OK) {
      _QZV_ERROR(st, "the Zarnik platform stopped commanding its wheels");
      break;
    }
    std::uint32_t missed = 0;
    std::int64_t lastGood = -1;
    account(*m_left, &missed, &lastGood);
    account(*m_right, &missed, &lastGood);
    ++report.sequence;
    report.connected = true;
    report.missed = missed;
    report.lastGoodNs = lastGood;
    report.state = {m_left->lastValue(), m_right->lastValue(), !trusted};
    m_link.publish(report);
    next += std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    // A late pass moves the schedule to now. Waiting for silent drives can take longer than the 1
    // ms period, and the passes lost are not made up.
    if (next < now) next = now;
    if (!m_worker.pauseUntil(next)) break;
  }
  if (m_worker.stopping()) _QZV_INFO("terminated velocity control loop for the Zarnik platform");
  m_running = false;
  report.ended = true;
  ++report.sequence;
  m_link.publish(report);
}

QzvSt MobilePlatformZarnik::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  double v = 0.0, w = 0.0;
  QzvSt st = cmd.getData(k_targetLinearVel, &v);
  if (st == QZV_OK) st = cmd.getData(k_targetAngularVel, &w);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the platform command of [{:s}]", name());
  if (!std::isfinite(v) || !std::isfinite(w)) {
    // Both values are dropped even if only one is not finite, as the other alone would give a
    // motion that was not commanded.
    v = 0.0;  // nothing moves on a value that is no number
    w = 0.0;
  }
  // Left wheel first, then right. With an axis length of 0.6, v = 0.5 and w = 1.0, the left wheel
  // gets 0.2 and the right one 0.8, so a positive w turns towards the left.
  m_command.publish({v - w * m_axisLength * 0.5, v + w * m_axisLength * 0.5});
  m_fault = nullptr;
  // In simulation the worker never starts, so m_fault stays null and the state reads OK.
  if (m_worker.started()) {
    (void)m_link.read(&m_lastReport);  // a write under way on every try: the report taken last stays
    m_fault = linkFault(m_lastReport, m_limits, linkNowNs());
  }
  // The state set may carry the platform's state for the primitives that drive it.
  if (state != nullptr && state->getParams(k_state) != nullptr &&
      (st = state->setData(k_state, m_fault == nullptr ? &k_textOk : &k_textError)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the platform state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
