#include "LinearRail.h"

#include <algorithm>
#include <cmath>

#include "QzvDeviceLinkSettings.h"

namespace qzv {

namespace {
constexpr const char* k_lostDuringMove =
    "its drive stopped answering during a move (it is asked to rest until it answers)";
}  // namespace

const std::string LinearRail::k_textOk = "LINEARRAIL_OK";
const std::string LinearRail::k_textError = "LINEARRAIL_ERROR";
const std::string LinearRail::k_targetPos = "targetPos";
const std::string LinearRail::k_state = "state";
const std::string LinearRail::k_reachedTargetPos = "reachedTargetPos";

LinearRail::~LinearRail() {
  m_worker.stop();
  m_drive.reset();  // closes the line
}

QzvSt LinearRail::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  std::string port;
  int baudrate = 0;
  if ((st = getConfigParams("maxVel", &m_maxVel)) != QZV_OK) return st;
  if ((st = getConfigParams("maxAcc", &m_maxAcc)) != QZV_OK) return st;
  if ((st = getConfigParams("commPortNameQnx", &port)) != QZV_OK) return st;
  if ((st = getConfigParams("servoBaudrate", &baudrate)) != QZV_OK) return st;
  if ((st = getConfigParams("distTolerance", &m_distTolerance)) != QZV_OK) return st;
  if ((st = getConfigParams("wheelRadius", &m_wheelRadius)) != QZV_OK) return st;
  if ((st = getConfigParams("reductionRatio", &m_reductionRatio)) != QZV_OK) return st;
  if ((st = readLinkLimits(tool.m_configParams, tool.m_toolName, LinkLimits{}, &m_limits)) != QZV_OK) return st;
  // A profile needs a positive speed and acceleration; a zero one would divide by zero.
  if (!(m_maxVel > k_minTarget) || !(m_maxAcc > k_minTarget) || !(m_distTolerance > k_minTarget)) {
    return _QZV_ERROR(QZV_FAULT, "invalid linear rail limits: maxVel {}, maxAcc {}, distTolerance {}", m_maxVel,
                      m_maxAcc, m_distTolerance);
  }
  if (simulated) {
    _QZV_INFO("Run linear rail in simulation");
    return QZV_OK;
  }
  return start(port, baudrate);
}

QzvSt LinearRail::init(const std::string& port, int baudrate, double wheelRadius, double reductionRatio, double maxVel,
                       double maxAcc, double distTolerance) {
  if (baudrate < 1 || port.empty() || !(wheelRadius > k_minTarget) || !(reductionRatio > k_minTarget) ||
      !(maxVel > k_minTarget) || !(maxAcc > k_minTarget) || !(distTolerance > k_minTarget)) {
    return QZV_FAULT;
  }
  m_wheelRadius = wheelRadius;
  m_reductionRatio = reductionRatio;
  m_maxVel = maxVel;
  m_maxAcc = maxAcc;
  m_distTolerance = distTolerance;
  return start(port, baudrate);
}

QzvSt LinearRail::start(const std::string& port, int baudrate) {
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "the linear rail is initialised already");
  const QzvSt st = setupConnection(port, baudrate);
  if (st != QZV_OK) return st;
  m_running = true;
  m_report = Report{};
  m_report.connected = true;
  publishReport(false);  // the start-up frames are the first exchanges
  m_hasWorker = true;
  m_worker.start([this] { threadVelControl(); });
  return QZV_OK;
}

QzvSt LinearRail::setupConnection(const std::string& port, int baudrate) {
  if (m_wheelRadius < k_minTarget || baudrate < 1) return _QZV_ERROR(QZV_FAULT, "Invalid Params for Servo.");
  m_drive = std::make_unique<MobilePlatformZarnikServo>(m_wheelRadius, m_reductionRatio);
  if (!m_drive) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  m_drive->setInitPause(m_driveInitPauseMs);
  const QzvSt st = m_drive->init(port, baudrate);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot start the linear rail's drive on [{:s}]", port);
  _QZV_INFO("Successfully connected to port {:s}", port);
  return QZV_OK;
}

LinearRail::Profile LinearRail::planProfile(double distance, double maxVel, double maxAcc) {
  Profile p;
  const double d = std::fabs(distance);
  if (!(d > 0.0) || !(maxVel > 0.0) || !(maxAcc > 0.0)) return p;  // no move: acceleration 0
  if (d > maxVel * maxVel / maxAcc) {
    p.trapezoid = true;
    const double ta = std::round(maxVel / maxAcc / k_profileStep + 0.5) * k_profileStep;
    p.acceleration = maxVel / ta;
    p.t1 = maxVel / p.acceleration;
    p.t2 = p.t1 + (d - p.t1 * p.acceleration * p.t1) / maxVel;
    p.t3 = p.t1 + p.t2;
  } else {
    p.trapezoid = false;
    const double ta = std::round(std::sqrt(d / maxAcc) / k_profileStep + 0.5) * k_profileStep;
    p.acceleration = d / ta / ta;
    p.t1 = std::sqrt(d / p.acceleration);
    p.t2 = 2.0 * p.t1;
    p.t3 = p.t2;
  }
  return p;
}

double LinearRail::profileVelocity(const Profile& p, double t) {
  if (p.trapezoid) {
    if (t < p.t1) return p.acceleration * t;
    if (t < p.t2) return p.acceleration * p.t1;
    if (t < p.t3) return p.acceleration * (p.t3 - t);
    return 0.0;
  }
  if (t < p.t1) return p.acceleration * t;
  if (t < p.t2) return p.acceleration * (p.t2 - t);
  return 0.0;
}

void LinearRail::modifyActualAcceleration() {
  // The move being served (a zero target: none, acceleration 0).
  m_profile = planProfile(m_report.state.moving ? m_report.state.target : 0.0, m_maxVel, m_maxAcc);
}

double LinearRail::getDriveInterval() {
  const auto now = std::chrono::steady_clock::now();
  const double dt = std::chrono::duration<double>(now - m_lastDriveTime).count();
  m_lastDriveTime = now;
  return dt;
}

void LinearRail::setTargetPos(double x) {
  (void)m_link.read(&m_lastReport);  // a write under way on every try: the report taken last stays
  const Command asked{m_requested, m_storedTarget};
  if (movingIn(m_lastReport, asked) || !std::isfinite(x)) return;
  if (std::fabs(x) <= k_minTarget) {
    m_storedTarget = 0.0;  // starts nothing; the same distance may follow as a new move
    return;
  }
  if (std::fabs(x - m_storedTarget) <= k_minTarget) return;
  m_storedTarget = x;
  m_command.publish(Command{++m_requested, x});  // target and number as one record
}

bool LinearRail::moving() const {
  const Command c = m_command.load();
  return movingIn(m_link.load(), c);
}

bool LinearRail::reached() const {
  const Command c = m_command.load();
  return reachedIn(m_link.load(), c);
}

double LinearRail::travelled() const {
  const Command c = m_command.load();
  const Report r = m_link.load();
  return r.state.request == c.request ? r.state.travelled : 0.0;  // a move not taken yet has gone nowhere
}

QzvSt LinearRail::sendVelocity(double velocity) {
  if (!(std::fabs(velocity) <= k_maxVelocity)) return _QZV_ERROR(QZV_FAULT, "Too fast wheel vel for test.{}", velocity);
  if (!m_drive) return _QZV_ERROR(QZV_FAULT, "Failed to Initialize Servo.");
  const QzvSt st = m_drive->setVelocity(velocity, &m_driveAcked);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot command the linear rail's drive");
  return QZV_OK;
}

void LinearRail::publishReport(bool ended) {
  if (m_drive) {
    m_report.missed = static_cast<std::uint32_t>(m_drive->silentReplies());
    // A rail at rest exchanges nothing with its drive: during a move the age
    // of the last good reply counts from the move's start at the earliest.
    const std::int64_t good = m_drive->lastGoodNs();
    m_report.lastGoodNs = m_report.state.moving ? std::max(good, m_moveStartNs) : good;
    m_report.state.value = m_drive->lastValue();
    if (m_report.state.lost && good > m_lostGoodNs) m_report.state.lost = false;  // it answers again
  }
  m_report.ended = ended;
  ++m_report.sequence;
  m_link.publish(m_report);
}

bool LinearRail::takeCommand() {
  if (m_report.state.moving) return false;  // the cycle asks for no move while one is under way
  Command c{m_report.state.request, m_report.state.target};
  (void)m_command.read(&c);  // a write under way on every try: taken at the next step
  if (c.request == m_report.state.request) return false;
  // A new move: its own profile from time 0, its target from its own request.
  DriveState& d = m_report.state;
  d.request = c.request;
  d.target = c.target;
  d.travelled = 0.0;
  d.cmdVelocity = 0.0;
  d.moving = true;
  m_moveStartNs = linkNowNs();
  modifyActualAcceleration();
  m_time = 0.0;
  return true;
}

void LinearRail::finishMove(bool reached) {
  DriveState& d = m_report.state;
  d.cmdVelocity = 0.0;
  d.moving = false;
  d.reached = reached;  // visible until the next move starts
  d.finished = d.request;
}

void LinearRail::stepProfile(double dt) {
  DriveState& d = m_report.state;
  if (!d.moving) {
    d.cmdVelocity = 0.0;
    return;
  }
  // Time passes for the profile only while the drive follows it: after a frame
  // without a good reply the rail is not known to have moved.
  if (!m_driveAcked) dt = 0.0;
  if (m_distTolerance > std::fabs(d.target - d.travelled)) {
    _QZV_INFO("move pos finally: {}, {}, {}", d.travelled, d.target, m_distTolerance);
  } else {
    m_time += dt;
    double v = profileVelocity(m_profile, m_time);
    if (m_time < m_profile.t3) {
      if (d.target < 0.0) v = -v;
      d.cmdVelocity = v;
      d.travelled += dt * v;
      return;
    }
    // The profile has run out: a rest of the distance below the sampling
    // error of the integration must not keep the move open for ever.
    _QZV_INFO("move pos finally: {}, {}, {} (profile ended)", d.travelled, d.target, m_distTolerance);
  }
  _QZV_INFO("[Linear rail::computeCommand] target reached");
  finishMove(true);
}

void LinearRail::computeCmdVelocity(double dt) {
  const bool started = takeCommand();
  stepProfile(started ? 0.0 : dt);
  if (!m_hasWorker) publishReport(false);  // the caller is the worker
}

void LinearRail::threadVelControl() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  m_lastDriveTime = next;
  auto nextProbe = next;
  while (!m_worker.stopping()) {
    const double dt = getDriveInterval();
    const auto now = m_lastDriveTime;
    const bool started = takeCommand();
    if (m_report.state.moving) {
      stepProfile(started ? 0.0 : dt);
      if (sendVelocity(m_report.state.cmdVelocity) != QZV_OK) {
        _QZV_ERROR(QZV_FAULT, "the linear rail stopped commanding its drive");
        break;
      }
      publishReport(false);
      if (const char* why = linkFault(m_report, m_limits, linkNowNs()); why != nullptr && m_report.state.moving) {
        // An open-loop move whose drive is lost cannot be finished: the rail is
        // told to rest and the move ends without reaching its target.
        (void)_QZV_ERROR(QZV_FAULT, "linear rail [{:s}]: move aborted, {:s}", name(), why);
        m_lostGoodNs = m_drive ? m_drive->lastGoodNs() : 0;
        m_report.state.lost = true;
        (void)softStop();
        finishMove(false);
        publishReport(false);
      }
    } else if ((m_report.missed >= static_cast<std::uint32_t>(m_limits.missedReplies) || m_report.state.lost) &&
               now >= nextProbe) {
      // A lost drive is asked to rest now and then, so that its return is seen.
      nextProbe = now + std::chrono::milliseconds(k_probeMs);
      if (softStop() != QZV_OK) break;
      publishReport(false);
    }
    next += std::chrono::milliseconds(1);
    if (next < Clock::now()) next = Clock::now();
    if (!m_worker.pauseUntil(next)) break;
  }
  if (m_worker.stopping() && m_drive) (void)softStop();  // leave the rail at rest; a failure is reported inside
  _QZV_INFO("terminated velocity control loop for the linear rail");
  m_running = false;
  publishReport(true);
}

void LinearRail::updateStates() {
  if (movingIn(m_lastReport, Command{m_requested, m_storedTarget}) || (!m_simulated && !m_running.load())) {
    m_stateText = m_running.load() ? &k_textOk : &k_textError;
  }
}

QzvSt LinearRail::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT, "no state set for [{:s}]", name());
  double x = 0.0;
  QzvSt st = cmd.getData(k_targetPos, &x);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the rail command of [{:s}]", name());
  setTargetPos(x);  // takes the newest report
  updateStates();
  m_fault = nullptr;
  if (m_hasWorker) {
    // While idle nothing is exchanged, so the age of the last reply counts only
    // for a report made during a move; misses in a row and an ended worker always.
    const Report& r = m_lastReport;
    if (r.ended || r.state.moving || r.missed >= static_cast<std::uint32_t>(m_limits.missedReplies)) {
      m_fault = linkFault(r, m_limits, linkNowNs());
    }
    // A move aborted because its drive's replies grew too old leaves the drive
    // lost, misses below their limit or not, until it answers again.
    if (m_fault == nullptr && r.state.lost) m_fault = k_lostDuringMove;
  }
  const bool reached = reachedIn(m_lastReport, Command{m_requested, m_storedTarget});
  if ((st = state->setData(k_state, m_stateText.load())) != QZV_OK ||
      (st = state->setData(k_reachedTargetPos, &reached)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the rail state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
