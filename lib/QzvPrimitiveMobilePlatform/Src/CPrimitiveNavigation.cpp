#include "CPrimitiveNavigation.h"

#include <algorithm>
#include <cmath>

#include "ParamArrayVec.h"
#include "ParamData.h"

namespace qzv {

const std::string CPrimitiveNavigation::k_deviceName = "MobilePlatformZarnik";
const std::string CPrimitiveNavigation::k_targetLinearVel = "targetLinearVel";
const std::string CPrimitiveNavigation::k_targetAngularVel = "targetAngularVel";
const std::string CPrimitiveNavigation::k_platformState = "state";
const std::string CPrimitiveNavigation::k_platformFault = "MOBILEPLATFORM_ERROR";

namespace {
constexpr double k_pi = 3.14159265358979323846;
double wrap(double a) {
  a = std::remainder(a, 2.0 * k_pi);  // [-pi, pi]
  return a <= -k_pi ? a + 2.0 * k_pi : a;
}
}  // namespace

CPrimitiveNavigation::CPrimitiveNavigation() {
  m_typeName = "NAVIGATION";
  m_platformState.reserve(32);
}

CPrimitiveNavigation::~CPrimitiveNavigation() { m_job.stop(); }

QzvSt CPrimitiveNavigation::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  const QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_generator = std::make_shared<MinimumSnapTrajectoryGenerator>();
  if (!m_generator) return _QZV_ERROR(QZV_FAULT, "Failed to init trajectory generator");
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::updateInputParams() {
  const ParamSet& in = m_inputParams;
  std::vector<ParamVector3d> poses;
  QzvSt st = readInput(in, "maxLinearVelocity", &m_maxLinearVelocity);
  if (st == QZV_OK) st = readInput(in, "maxRotVelocity", &m_maxRotVelocity);
  if (st == QZV_OK) st = readInput(in, "duration", &m_duration);
  if (st == QZV_OK) st = readInput(in, "planningDuration", &m_planningDuration);
  if (st == QZV_OK) st = readInput(in, "targetPoses", &poses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_duration > 0.0) || !std::isfinite(m_duration)) {
    return _QZV_ERROR(QZV_FAULT, "duration {} of the navigation is not a positive time", m_duration);
  }
  m_targetPoses.clear();
  for (const ParamVector3d& p : poses) m_targetPoses.emplace_back(Eigen::VectorXd(p));
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_job.stop();  // a fit of an earlier run must not report to this one
  m_fitRunning.store(false, std::memory_order_release);
  m_fitFailed.store(false, std::memory_order_release);
  m_trajReady.store(false, std::memory_order_release);
  m_trajStarted = false;
  m_feasible = false;
  m_reachedTarget = false;
  m_command.setZero();
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_deviceName = k_deviceName;
  if (cmds == nullptr || cmds->m_toolCmd == nullptr) return _QZV_ERROR(QZV_FAULT, "no tool command sets");
  if (cmds->m_toolCmd->m_devices.find(m_deviceName) == cmds->m_toolCmd->m_devices.end()) {
    return _QZV_ERROR(QZV_FAULT, "didn't specify the tool [{}]", m_deviceName);
  }
  // The two samples keep their storage for the whole activation.
  const Eigen::Index dim = 2;
  for (QzvTrajectoryState* s : {&m_sampleNow, &m_sampleNext}) {
    s->position.setZero(dim);
    s->velocity.setZero(dim);
    s->acceleration.setZero(dim);
    s->jerk.setZero(dim);
    s->snap.setZero(dim);
  }
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::copyTimeIndex(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds->m_aiCmds == nullptr || states.m_sensorData == nullptr) return QZV_OK;
  ParamBase* p = cmds->m_aiCmds->getParams("timeIndex");
  if (p == nullptr) return QZV_OK;
  const int timeIndex = static_cast<int>(states.m_sensorData->servo_cycle);
  if (p->setData(&timeIndex) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot write the AI command's timeIndex");
  return QZV_OK;
}

void CPrimitiveNavigation::commandPlatform(QzvCmdSet* cmds, double linear, double angular) {
  m_command = Eigen::Vector2d(linear, angular);
  if (cmds == nullptr || cmds->m_toolCmd == nullptr) return;
  QzvMultiDeviceParamSet& tools = *cmds->m_toolCmd;
  if (tools.m_devices.find(m_deviceName) == tools.m_devices.end()) {
    (void)tools.registerDevice(m_deviceName, {});  // reported below when the parameters are missing
  }
  if (tools.setData(m_deviceName, k_targetLinearVel, &linear) != QZV_OK ||
      tools.setData(m_deviceName, k_targetAngularVel, &angular) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "cannot command the platform [{:s}]", m_deviceName);
  }
}

QzvSt CPrimitiveNavigation::calculateVel(const Eigen::VectorXd& velNow, const Eigen::VectorXd& velNext,
                                         double timeStep, Eigen::Vector2d* platformVel) {
  if (platformVel == nullptr) return QZV_FAULT;
  if (!(timeStep >= 0.00001)) return _QZV_ERROR(QZV_FAULT, "Invalid time step");
  if (velNow.size() < 2 || velNext.size() < 2) return _QZV_ERROR(QZV_FAULT, "path velocity needs two components");
  const double speed = std::hypot(velNow[0], velNow[1]);
  const double speedNext = std::hypot(velNext[0], velNext[1]);
  double turn = 0.0;
  // At rest the tangent has no direction: no turn is commanded from it.
  if (speed > k_minTangentSpeed && speedNext > k_minTangentSpeed) {
    turn = wrap(std::atan2(velNext[1], velNext[0]) - std::atan2(velNow[1], velNow[0])) / timeStep;
  }
  *platformVel = Eigen::Vector2d(speed, turn);
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::generateTrajectory(const std::vector<Eigen::VectorXd>& path) {
  if (path.empty()) return _QZV_ERROR(QZV_FAULT, "Empty path");
  if (!m_generator) return _QZV_ERROR(QZV_FAULT, "Invalid trajectory generator");
  for (const Eigen::VectorXd& p : path) {
    if (p.size() < 2 || p.size() != path.front().size() || !p.allFinite()) {
      return _QZV_ERROR(QZV_FAULT, "Failed to process trajectory");
    }
  }
  // Only the positions are fitted: the planner's headings are wrapped angles
  // whose jumps at +-pi would shape the timing of the whole fit, and the
  // platform's heading follows from the path's direction anyway.
  m_planar.clear();
  for (const Eigen::VectorXd& p : path) m_planar.emplace_back(p.head(2));
  if (m_generator->initialize(m_planar, m_duration) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "Failed to process trajectory");
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::threadComputeTraj() {
  const QzvSt st = generateTrajectory(m_path);
  if (st == QZV_OK) {
    m_trajReady.store(true, std::memory_order_release);
  } else {
    m_fitFailed.store(true, std::memory_order_release);
  }
  m_fitRunning.store(false, std::memory_order_release);
  return st;
}

bool CPrimitiveNavigation::platformInFault(const QzvStateSet& states) {
  if (states.m_toolStates == nullptr) return false;
  const auto it = states.m_toolStates->m_devices.find(m_deviceName);
  if (it == states.m_toolStates->m_devices.end()) return false;
  const ParamBase* p = it->second.getParams(k_platformState);
  if (p == nullptr || !p->m_hasData || p->m_type != ParamType::STRING || p->getData(&m_platformState) != QZV_OK) {
    return false;
  }
  return m_platformState == k_platformFault;
}

QzvSt CPrimitiveNavigation::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds == nullptr || cmds->m_navigationCmd == nullptr) return _QZV_ERROR(QZV_FAULT, "no navigation request record");
  if (platformInFault(states)) {
    // A platform that has lost a drive follows nothing: it is told to rest and the primitive fails.
    commandPlatform(cmds, 0.0, 0.0);
    return _QZV_ERROR(QZV_FAULT, "the platform [{:s}] is in fault: the navigation stops", m_deviceName);
  }
  QzvNavigationCmd& request = *cmds->m_navigationCmd;
  const QzvNavigationPath* answer = states.m_navigationPath;
  QzvSt st = QZV_OK;
  if (answer == nullptr || !answer->feasible) {
    // Requesting: no path to follow, so the platform rests.
    if (m_trajStarted || m_command.squaredNorm() != 0.0) commandPlatform(cmds, 0.0, 0.0);
    m_trajStarted = false;
    m_trajReady.store(false, std::memory_order_release);
    m_feasible = false;
    m_reachedTarget = false;
    m_startTime = m_ptTime;
    request.goal_pose = m_targetPoses;
    request.plan_duration = m_planningDuration;
    request.enable_planning = true;
    return copyTimeIndex(states, cmds);
  }
  request.enable_planning = false;
  if ((st = copyTimeIndex(states, cmds)) != QZV_OK) return st;
  if (!m_trajStarted) {
    if (m_fitRunning.load(std::memory_order_acquire)) {
      m_startTime = m_ptTime;  // a fit of an earlier answer still runs: queue after it
      return QZV_OK;
    }
    _QZV_WARNING("Generating trajectory");
    m_path = answer->planned_path;  // the job's from here on
    m_trajReady.store(false, std::memory_order_release);
    m_fitFailed.store(false, std::memory_order_release);
    m_fitRunning.store(true, std::memory_order_release);
    st = m_job.start([this]() { return threadComputeTraj(); }, "CPrimitiveNavigation-computeTraj", 20);
    if (st != QZV_OK) {
      m_fitRunning.store(false, std::memory_order_release);
      return _QZV_ERROR(st, "cannot queue the navigation trajectory fit");
    }
    m_trajStarted = true;
    m_startTime = m_ptTime;
    return QZV_OK;
  }
  if (!m_trajReady.load(std::memory_order_acquire)) {
    if (m_fitFailed.load(std::memory_order_acquire)) {
      m_feasible = false;  // reported by the job; the platform rests
      if (m_command.squaredNorm() != 0.0) commandPlatform(cmds, 0.0, 0.0);
      return QZV_OK;
    }
    m_startTime = m_ptTime;  // trajectory time 0 is the first cycle after the fit
    return QZV_OK;
  }
  m_feasible = true;
  const double end = m_generator->endTime();
  const double t = m_ptTime - m_startTime;
  if (t >= end) {
    m_reachedTarget = true;
    if (m_command.squaredNorm() != 0.0) commandPlatform(cmds, 0.0, 0.0);
    return QZV_OK;
  }
  if ((st = m_generator->evaluate(t, &m_sampleNow)) != QZV_OK ||
      (st = m_generator->evaluate(std::min(t + k_sampleStep, end), &m_sampleNext)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot sample the navigation trajectory at {:f} s", t);
  }
  Eigen::Vector2d vel;
  if ((st = calculateVel(m_sampleNow.velocity, m_sampleNext.velocity, k_sampleStep, &vel)) != QZV_OK) return st;
  commandPlatform(cmds, vel[0], vel[1]);
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Leaving the node leaves the platform at rest, not driving on its last command.
  commandPlatform(cmds, 0.0, 0.0);
  m_job.cancel();
  return CPrimitiveBase::exit(states, cmds);
}

QzvSt CPrimitiveNavigation::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("feasible", &m_feasible);
  if (st == QZV_OK) st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
