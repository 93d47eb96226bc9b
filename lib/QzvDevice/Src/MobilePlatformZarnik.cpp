#include "MobilePlatformZarnik.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace qzv {

const std::string MobilePlatformZarnik::k_targetLinearVel = "targetLinearVel";
const std::string MobilePlatformZarnik::k_targetAngularVel = "targetAngularVel";

namespace {
constexpr double k_pi = 3.14159265358979323846;
}  // namespace

// ---- the drive ----------------------------------------------------------------

MobilePlatformZarnikServo::MobilePlatformZarnikServo(const double& wheelRadius, const double& reductionRatio)
    : m_wheelRadius(wheelRadius), m_reductionRatio(reductionRatio) {}

MobilePlatformZarnikServo::~MobilePlatformZarnikServo() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_port) m_port->closeComm();
}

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
    std::lock_guard<std::mutex> g(m_lock);
    m_port = std::make_unique<SerialPortComm>();
    // Non-blocking reads: every reply is waited for with select and a
    // time-out, so a silent drive never holds the caller.
    if (m_port->openComm(portName, baudrate, 'N', 8, 1, 0, 0) != QZV_OK) {
      m_port.reset();
      return _QZV_ERROR(QZV_FAULT, "Serial could not be established.");
    }
  }
  for (const Frame* f : {&k_initServoWorkModeCmd, &k_initControlWordCmd, &k_initServoControlCmd}) {
    const QzvSt st = writeServo(*f);
    if (st != QZV_OK) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_initPauseMs));
  }
  return QZV_OK;
}

QzvSt MobilePlatformZarnikServo::writeServo(const Frame& frame) const {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_port || !m_port->isOpen()) return _QZV_ERROR(QZV_FAULT, "Write Servo Error.");
  m_port->flushInput();  // a late reply to an earlier frame answers nothing of ours
  if (m_port->writeBuffer(frame.data(), static_cast<int>(frame.size())) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "Write Servo Error.");
  }
  Frame reply{};
  std::size_t have = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_replyWaitMs);
  while (have < reply.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || m_port->readSelect(static_cast<int>(left)) != QZV_OK) break;
    int n = static_cast<int>(reply.size() - have);
    if (m_port->readBuffer(n, reply.data() + have) != QZV_OK || n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have == 0) {
    // Accepted as the drive's protocol allows, but never silently.
    const int silent = ++m_silent;
    _QZV_INTERVAL_WARNING(1000, 1.0, "servo drive on [{:s}] did not answer ({:d} frames in a row)", m_portName, silent);
    return QZV_OK;
  }
  m_silent = 0;
  if (reply[1] == 0x60) return QZV_OK;
  if (reply[1] == 0x80) return _QZV_ERROR(QZV_FAULT, "Failed to Write Servo.");
  return _QZV_ERROR(QZV_FAULT, "Write Servo Error.");
}

QzvSt MobilePlatformZarnikServo::velToEncoderNum(double velocity, std::int32_t* value) const {
  if (value == nullptr) return QZV_FAULT;
  if (!std::isfinite(velocity) || !(m_wheelRadius > 0.0)) return _QZV_ERROR(QZV_FAULT, "Invalid motion params.");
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

QzvSt MobilePlatformZarnikServo::setVelocity(double velocity) {
  if (m_wheelRadius < 0.0) return _QZV_ERROR(QZV_FAULT, "Invalid motion params.");
  std::int32_t value = 0;
  QzvSt st = velToEncoderNum(velocity, &value);
  if (st != QZV_OK) return st;
  m_lastValue = value;
  return writeServo(velocityFrame(value));
}

// ---- the platform --------------------------------------------------------------

MobilePlatformZarnik::~MobilePlatformZarnik() {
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
  if (simulated) {
    _QZV_INFO("Run Zarnik mobile platform in simulation");
    m_curPose.store({0.0, 0.0, 0.0});
    return QZV_OK;
  }
  if ((st = setupConnection(m_rightPort)) != QZV_OK) return st;
  if ((st = setupConnection(m_leftPort)) != QZV_OK) return st;
  m_workerEnded = false;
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
  m_servos[portName] = std::move(drive);  // replaces (and closes) an earlier drive of that port
  if (d == nullptr) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  const QzvSt st = d->init(portName, m_servoBaudrate);
  if (st != QZV_OK) return st;
  _QZV_INFO("Successfully connected to port {:s}", portName);
  return QZV_OK;
}

QzvSt MobilePlatformZarnik::sendWheelVelocity(const std::string& wheel, double velocity) {
  if (!(std::fabs(velocity) <= k_maxWheelVel)) return _QZV_ERROR(QZV_FAULT, "Too fast wheel vel for test.");
  const std::string* port = wheel == "left" ? &m_leftPort : wheel == "right" ? &m_rightPort : nullptr;
  if (port == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid Wheel Name.");
  const auto it = m_servos.find(*port);
  if (it == m_servos.end() || !it->second) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  return it->second->setVelocity(velocity);
}

void MobilePlatformZarnik::threadVelControl() {
  static const std::string k_left = "left", k_right = "right";
  auto next = std::chrono::steady_clock::now();
  while (!m_worker.stopping()) {
    QzvSt st = sendWheelVelocity(k_left, m_leftVel.load());
    if (st == QZV_OK) st = sendWheelVelocity(k_right, m_rightVel.load());
    if (st != QZV_OK) {
      _QZV_ERROR(st, "the Zarnik platform stopped commanding its wheels");
      break;
    }
    next += std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    if (!m_worker.pauseUntil(next)) break;
  }
  if (m_worker.stopping()) _QZV_INFO("terminated velocity control loop for the Zarnik platform");
  m_running = false;
  m_workerEnded = true;
}

QzvSt MobilePlatformZarnik::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* /*state*/) {
  double v = 0.0, w = 0.0;
  QzvSt st = cmd.getData(k_targetLinearVel, &v);
  if (st == QZV_OK) st = cmd.getData(k_targetAngularVel, &w);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the platform command of [{:s}]", name());
  m_targetLinearVel = v;
  m_targetAngularVel = w;
  m_leftVel = v - w * m_axisLength * 0.5;
  m_rightVel = v + w * m_axisLength * 0.5;
  return QZV_OK;
}

}  // namespace qzv
