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
  // What entries and cycles fill is sized here, so that they allocate nothing.
  m_inputPoses.reserve(k_maxGoalPoses);
  m_targetPoses.reserve(k_maxGoalPoses);
  m_deviceName = k_deviceName;
  sizeSamples();
  for (std::unique_ptr<FitSlot>& slot : m_slots) {
    if (slot) continue;  // a second init keeps the slots (a fit of an earlier run may still use one)
    slot = std::make_unique<FitSlot>();
    slot->path.reserve(k_maxPathPoints);
    slot->generator = std::make_shared<MinimumSnapTrajectoryGenerator>();
    if (!slot->generator) return _QZV_ERROR(QZV_FAULT, "Failed to init trajectory generator");
  }
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::updateInputParams() {
  const ParamSet& in = m_inputParams;
  std::vector<ParamVector3d>& poses = m_inputPoses;
  QzvSt st = readInput(in, "maxLinearVelocity", &m_maxLinearVelocity);
  if (st == QZV_OK) st = readInput(in, "maxRotVelocity", &m_maxRotVelocity);
  if (st == QZV_OK) st = readInput(in, "duration", &m_duration);
  if (st == QZV_OK) st = readInput(in, "planningDuration", &m_planningDuration);
  if (st == QZV_OK) st = readInput(in, "targetPoses", &poses);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_duration > 0.0) || !std::isfinite(m_duration)) {
    return _QZV_ERROR(QZV_FAULT, "duration {} of the navigation is not a positive time", m_duration);
  }
  if (poses.size() > k_maxGoalPoses) {
    return _QZV_ERROR(QZV_FAULT, "{} target poses of the navigation are more than {}", poses.size(), k_maxGoalPoses);
  }
  m_targetPoses.assign(poses.begin(), poses.end());
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A fit of an earlier run must not report to this one: it is cancelled, not
  // waited for, and this run takes a slot of its own for its first fit.
  m_job.cancel();
  m_active = nullptr;
  m_trajStarted = false;
  m_fitRefused = false;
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
  sizeSamples();  // the sizes of init: no new storage
  return QZV_OK;
}

void CPrimitiveNavigation::sizeSamples() {
  const Eigen::Index dim = 2;
  for (QzvTrajectoryState* s : {&m_sampleNow, &m_sampleNext}) {
    s->position.setZero(dim);
    s->velocity.setZero(dim);
    s->acceleration.setZero(dim);
    s->jerk.setZero(dim);
    s->snap.setZero(dim);
  }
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

template <class Cancelled>
QzvSt CPrimitiveNavigation::generateTrajectory(const std::vector<Eigen::Vector2d>& path, double duration,
                                               MinimumSnapTrajectoryGenerator* generator,
                                               std::vector<Eigen::VectorXd>* work, const Cancelled& cancelled) {
  if (path.empty()) return _QZV_ERROR(QZV_FAULT, "Empty path");
  if (generator == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid trajectory generator");
  for (const Eigen::Vector2d& p : path) {
    if (!p.allFinite()) return _QZV_ERROR(QZV_FAULT, "Failed to process trajectory");
  }
  // Only the positions are fitted: the planner's headings are wrapped angles
  // whose jumps at +-pi would shape the timing of the whole fit, and the
  // platform's heading follows from the path's direction anyway.
  work->clear();
  for (const Eigen::Vector2d& p : path) work->emplace_back(p);
  if (cancelled()) return QZV_OK;
  if (generator->initialize(*work, duration) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "Failed to process trajectory");
  return QZV_OK;
}

QzvSt CPrimitiveNavigation::runFit(FitSlot& slot, std::uint32_t generation) {
  std::uint32_t queued = FitSlot::pack(generation, FitState::queued);
  if (!slot.word.compare_exchange_strong(queued, FitSlot::pack(generation, FitState::running),
                                         std::memory_order_acq_rel)) {
    return QZV_OK;  // taken back by the control cycle before it began: not this job's any more
  }
  const auto cancelled = [this] { return m_job.cancelled(); };
  QzvSt st = QZV_OK;
  if (!slot.pathValid) {
    st = _QZV_ERROR(QZV_FAULT, "Failed to process trajectory");
  } else {
    st = generateTrajectory(slot.path, slot.duration, slot.generator.get(), &slot.work, cancelled);
  }
  // An abandoned fit (its run left or the answer changed) leaves its slot free, reporting nothing.
  if (m_job.cancelled()) {
    slot.word.store(FitSlot::pack(generation, FitState::idle), std::memory_order_release);
    return QZV_OK;
  }
  slot.word.store(FitSlot::pack(generation, st == QZV_OK ? FitState::ready : FitState::failed),
                  std::memory_order_release);
  return st;
}

bool CPrimitiveNavigation::anyFitRunning() const {
  for (const std::unique_ptr<FitSlot>& slot : m_slots) {
    if (slot && busy(slot->state())) return true;
  }
  return false;
}

bool CPrimitiveNavigation::queueFit(const QzvNavigationPath& answer, QzvSt* st) {
  // Fits still queued are of earlier answers or runs, and the start below keeps
  // them from running: their slots are taken back (one that has just begun keeps its slot).
  for (const std::unique_ptr<FitSlot>& s : m_slots) {
    std::uint32_t w = s ? s->word.load(std::memory_order_acquire) : 0u;
    if (s && FitSlot::stateOf(w) == FitState::queued) {
      (void)s->word.compare_exchange_strong(w, FitSlot::pack(FitSlot::generationOf(w), FitState::idle),
                                            std::memory_order_acq_rel);  // lost to the job: it runs, cancelled
    }
  }
  FitSlot* slot = nullptr;
  for (const std::unique_ptr<FitSlot>& s : m_slots) {
    if (s && !busy(s->state())) {
      slot = s.get();
      break;
    }
  }
  if (slot == nullptr) return false;  // fits of earlier answers still end: queued after them
  _QZV_WARNING("Generating trajectory");
  *st = QZV_OK;
  m_active = slot;
  m_fitRefused = false;
  const std::vector<Eigen::VectorXd>& planned = answer.planned_path;
  if (planned.size() > k_maxPathPoints) {
    // Refused here: the slot's storage would have to grow on the control cycle.
    m_fitRefused = true;
    m_active = nullptr;
    m_trajStarted = true;
    _QZV_ERROR(QZV_FAULT, "planned path of {} points is longer than {}", planned.size(), k_maxPathPoints);
    return true;
  }
  // The slot is written only here, while no fit runs in it; the job owns it from the queuing on.
  slot->path.clear();
  slot->pathValid = true;
  for (const Eigen::VectorXd& p : planned) {
    if (p.size() < 2 || p.size() != planned.front().size()) {
      slot->pathValid = false;
      slot->path.emplace_back(Eigen::Vector2d::Zero());
    } else {
      slot->path.emplace_back(p[0], p[1]);
    }
  }
  slot->duration = m_duration;
  const std::uint32_t generation = FitSlot::generationOf(slot->word.load(std::memory_order_relaxed)) + 1;
  slot->word.store(FitSlot::pack(generation, FitState::queued), std::memory_order_release);
  *st = m_job.start([this, slot, generation]() { return runFit(*slot, generation); },
                    "CPrimitiveNavigation-computeTraj", 20);
  if (*st != QZV_OK) {
    slot->word.store(FitSlot::pack(generation, FitState::idle), std::memory_order_release);
    m_active = nullptr;
    *st = _QZV_ERROR(*st, "cannot queue the navigation trajectory fit");
    return true;
  }
  m_trajStarted = true;
  return true;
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
    if (m_trajStarted) m_job.cancel();  // the fit of the lost answer is not wanted any more
    m_trajStarted = false;
    m_active = nullptr;
    m_fitRefused = false;
    m_feasible = false;
    m_reachedTarget = false;
    m_startTime = m_ptTime;
    request.goal_pose.assign(m_targetPoses.begin(), m_targetPoses.end());  // within its reserved room
    request.plan_duration = m_planningDuration;
    request.enable_planning = true;
    return copyTimeIndex(states, cmds);
  }
  request.enable_planning = false;
  if ((st = copyTimeIndex(states, cmds)) != QZV_OK) return st;
  if (!m_trajStarted) {
    m_startTime = m_ptTime;
    if (!queueFit(*answer, &st)) return QZV_OK;  // every slot still ends an earlier fit: next cycle
    return st;
  }
  const FitState fit = fitState();
  if (fit == FitState::idle && !m_fitRefused) {
    m_trajStarted = false;  // the fit was dropped: queued again in the next cycle
    m_startTime = m_ptTime;
    return QZV_OK;
  }
  if (m_fitRefused || fit == FitState::failed) {
    m_feasible = false;  // reported when it failed; the platform rests
    if (m_command.squaredNorm() != 0.0) commandPlatform(cmds, 0.0, 0.0);
    return QZV_OK;
  }
  if (fit != FitState::ready) {
    m_startTime = m_ptTime;  // trajectory time 0 is the first cycle after the fit
    return QZV_OK;
  }
  MinimumSnapTrajectoryGenerator* generator = m_active->generator.get();
  m_feasible = true;
  const double end = generator->endTime();
  const double t = m_ptTime - m_startTime;
  if (t >= end) {
    m_reachedTarget = true;
    if (m_command.squaredNorm() != 0.0) commandPlatform(cmds, 0.0, 0.0);
    return QZV_OK;
  }
  if ((st = generator->evaluate(t, &m_sampleNow)) != QZV_OK ||
      (st = generator->evaluate(std::min(t + k_sampleStep, end), &m_sampleNext)) != QZV_OK) {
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
  m_job.cancel();  // a fit still running ends at its next poll; nothing waits for it
  return CPrimitiveBase::exit(states, cmds);
}

QzvSt CPrimitiveNavigation::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("feasible", &m_feasible);
  if (st == QZV_OK) st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
