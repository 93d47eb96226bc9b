/*
 * Runs a primitive through its life: init builds it, enter checks its inputs, execute and
 * checkTermination serve the active phase, and exit publishes outputs and restores the LED and
 * gravity compensation. The decel methods are a second path through the same object, used when it
 * has to bring the arm to rest; execute and exit are reused there by default. Both paths share
 * m_ptTime, m_terminated and the trigger flags. Beside the lifecycle, conditional commands copy
 * values from a parameter pool into the tool, GPIO and AI command sets. The pool has to be set
 * before parameter assignments are made.
 */
#include "CPrimitiveBase.h"

#include "PtTimeText.h"

#include <cmath>
#include <sstream>

namespace qzv {
namespace {

constexpr char k_notImplemented[] = "did not implement this function in base class. Please override this function in child class";

// Gives a parameter's value as text for the range reports. A value that cannot be streamed becomes
// an empty string, so the report still goes out with empty brackets.
std::string streamText(const ParamBase& p) {
  std::stringstream s;
  if (p.getStreamData(&s) != QZV_OK) return std::string();
  return s.str();
}

// The AI command's "timeIndex" := the servo cycle; its outcome does not matter.
void stampTimeIndex(ParamSet& aiCmds, std::uint64_t servoCycle) {
  // A command set without this parameter stays as it is, and so does one whose parameter is
  // neither INT nor DOUBLE.
  ParamBase* p = aiCmds.getParams("timeIndex");
  if (p == nullptr) return;
  if (p->m_type == ParamType::INT) {
    const int v = static_cast<int>(servoCycle);
    (void)p->setData(&v);  // outcome deliberately ignored
  } else if (p->m_type == ParamType::DOUBLE) {
    const double v = static_cast<double>(servoCycle);
    (void)p->setData(&v);  // outcome deliberately ignored
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Command triggers
// ---------------------------------------------------------------------------

QzvSt PtCmdTrigger::init(const PtCmdConfig* cfg) {
  if (cfg == nullptr) return QZV_FAULT;
  // Only the pointer is kept, so the configuration must outlive the trigger; applyCommands reads
  // its assignments on each firing.
  m_config = cfg;
  m_condition.reset(TCFactory::getInstance().createTC(cfg->m_triggerCondition.m_type));
  if (!m_condition) return _QZV_ERROR(QZV_FAULT);
  const QzvSt st = m_condition->init(cfg->m_triggerCondition);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

CPrimitiveBase::CPrimitiveBase() = default;
CPrimitiveBase::~CPrimitiveBase() = default;

QzvSt CPrimitiveBase::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  m_ptName = cfg.m_name;
  m_ledController = led;
  QzvSt st = initNode(cfg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = initCtrl(cfg.m_taskParams, cfg.m_ditheringSineAmplitude, cfg.m_ditheringSineFrequency, cfg.m_ctrlMode,
                controller);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Entry storage is sized once the joint count is known. With no controller, robot data or joints
  // the step is skipped and init still succeeds.
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  if (data != nullptr && data->dof > 0) reserveEntryStorage(data->dof);
  // Set last, so that enter and decelEnter refuse a primitive whose first init stopped half-way.
  m_initialized = true;
  return QZV_OK;
}

QzvSt CPrimitiveBase::preloadTraj() { return QZV_OK; }

// Starts a run at time zero. The order matters: each input must hold data before its limits are
// compared, and updateInputParams, which a derived class may override, then works on values that
// passed the limits. A failure returns before m_terminated is cleared.
QzvSt CPrimitiveBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] is not initialized yet", m_ptName);
  m_ptTime = 0.0;
  QzvSt st = resetCtrl();
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (const ParamBase* p : m_inputParams.params()) {
    if (!p->m_hasData) return _QZV_ERROR(QZV_FAULT, "param [{:s}] has not been initialized yet", p->m_name);
  }
  if ((st = checkInputParamRange()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateInputParams()) != QZV_OK) return _QZV_ERROR(st);
  m_firedTransition = nullptr;
  // Re-arms the one-time commands. applyCommands skips a one-time trigger whose flag is still set,
  // so without this it would fire in the first run only.
  for (auto* list : {&m_toolCmdTriggers, &m_gpioCmdTriggers, &m_aiCmdTriggers}) {
    for (auto& t : *list) t->m_triggered = false;
  }
  m_terminated = false;
  return QZV_OK;
}

// Entry for a primitive that takes over the decelerating. Unlike enter, it neither resets the
// control tasks nor sets m_ptTime to zero, so both carry over from the run before, and
// updateInputParams runs ahead of the range check.
QzvSt CPrimitiveBase::decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] is not initialized yet", m_ptName);
  for (const ParamBase* p : m_inputParams.params()) {
    if (!p->m_hasData) return _QZV_ERROR(QZV_FAULT, "param [{:s}] has not been initialized yet", p->m_name);
  }
  QzvSt st = updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkInputParamRange()) != QZV_OK) return _QZV_ERROR(st);
  m_firedTransition = nullptr;
  for (auto* list : {&m_toolCmdTriggers, &m_gpioCmdTriggers, &m_aiCmdTriggers}) {
    for (auto& t : *list) t->m_triggered = false;
  }
  m_terminated = false;
  return QZV_OK;
}

// Publishes first and counts afterwards: the first call after enter reports a timePeriod of 0, the
// third reports twice k_ptCycleTime. A derived updateStateParams that sets m_terminated has it
// published in the same call, and from then on the time stands still.
QzvSt CPrimitiveBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = updateStateParams(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateCommonStateParams(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (!m_terminated) m_ptTime += k_ptCycleTime;
  return QZV_OK;
}

// The comparison is strict and ignores the sign, so a joint moving at exactly k_decelRestJntVel is
// not at rest. An empty velocity vector counts as rest.
bool jointSpeedsBelowStandstill(const QzvSensorData& sensor) {
  const Eigen::VectorXd& v = sensor.joint_velocities;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    // A non-finite reading is no evidence of rest.
    if (!(std::fabs(v[i]) < k_decelRestJntVel)) return false;
  }
  return true;
}

// Feeds the rest detector once per servo cycle: states with cycles 100, 100 and 101 give two
// updates. m_decelRestFed lets the first state count even if its cycle equals the stored number.
// Without sensor data the answer is true, which ends the deceleration.
bool CPrimitiveBase::decelAtRest(const QzvStateSet& states) {
  if (states.m_sensorData == nullptr) return true;
  const QzvSensorData& sensor = *states.m_sensorData;
  // A state read again (the control cycle faster than the bus) is no new reading.
  if (!m_decelRestFed || sensor.servo_cycle != m_decelRestServoCycle) {
    m_decelRestFed = true;
    m_decelRestServoCycle = sensor.servo_cycle;
    (void)m_decelRest.update(sensor);
  }
  return m_decelRest.atRest();
}

// The flag is set before the base check, so the same cycle already publishes it. The qualified
// call bypasses a derived checkTermination, whose own end conditions therefore play no part while
// decelerating.
QzvSt CPrimitiveBase::decelCheckTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (decelAtRest(states)) m_terminated = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The outputs may fail, but the LED, the gravity compensation and the
  // terminated flag are restored whatever happens, so that no primitive can
  // leave the arm with reduced gravity compensation behind it.
  QzvSt st = updateOutputParams();
  // st keeps the first failure until everything below has been restored; only then is it returned.
  if (st == QZV_OK) st = updateCommonOutputParams();
  setLEDStatus(LEDStatus::Normal);
  if (m_controller != nullptr) {
    const Eigen::Index n = m_controller->getRobotData() ? m_controller->getRobotData()->dof : 0;
    // Resizing leaves the entries undefined, so the ones are written after it. Without robot data
    // n is 0 and the vector ends up empty.
    if (m_controller->m_gravityCompScale.size() != n) m_controller->m_gravityCompScale.resize(n);
    m_controller->m_gravityCompScale.setOnes();
  }
  m_terminated = true;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The default is a plain exit and serves only primitives without a deceleration primitive. One
// that returns another object from getDecelPt gets an error here and has to override this method.
QzvSt CPrimitiveBase::exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (getDecelPt() != nullptr) return _QZV_ERROR(QZV_FAULT, k_notImplemented);
  const QzvSt st = exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// By default the primitive decelerates with its ordinary cycle; the call is virtual, so a derived
// execute is what runs.
QzvSt CPrimitiveBase::decelExecute(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveBase::decelExit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveBase::setPrimitiveParameterSet(const PtParamsSet& params) {
  return _QZV_ERROR(QZV_FAULT, k_notImplemented);
}

// The node name is appended to path, not assigned, so text the caller has already gathered stays
// in front of it.
QzvSt CPrimitiveBase::getActivePtPath(std::string& path, std::string& time, std::string& counter) const {
  path += m_nodeName;
  appendTimeText(time, m_ptTime);
  appendCountText(counter, m_loopCounter);
  return QZV_OK;
}

CPrimitiveBase* CPrimitiveBase::getDecelPt() { return nullptr; }
QzvSt CPrimitiveBase::updateInputParams() { return QZV_OK; }
QzvSt CPrimitiveBase::updateOutputParams() { return QZV_OK; }
QzvSt CPrimitiveBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) { return QZV_OK; }

// ---------------------------------------------------------------------------
// Common parameters
// ---------------------------------------------------------------------------

QzvSt CPrimitiveBase::checkInputParamRange() const {
  if (m_ptConfig == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] is not initialized yet", m_ptName);
  for (const ParamBase* p : m_inputParams.params()) {
    const ParamConfig* cfg = m_ptConfig->getInputParamConfig(p->m_name);
    // An input without a configuration has no limits to keep and passes.
    if (cfg == nullptr) continue;
    const std::string_view unit = _EnumName(QzvUnitName, cfg->m_unit);
    // A limit counts only if it exists and holds data, so an input may be bounded on one side
    // alone. The first value out of range ends the check, and the report names that one.
    if (cfg->m_max && cfg->m_max->m_hasData && p->greaterThan(cfg->m_max.get())) {
      return _QZV_ERROR_UI(QZV_FAULT,
                           "The value of input parameter [{}] (data = [{}]) in node [{}] exceeded the maximum limit "
                           "[{}]. (unit : {})",
                           p->m_name, streamText(*p), m_nodeName, streamText(*cfg->m_max), unit);
    }
    if (cfg->m_min && cfg->m_min->m_hasData && p->lessThan(cfg->m_min.get())) {
      return _QZV_ERROR_UI(QZV_FAULT,
                           "The value of input parameter [{}] (data = [{}]) in node [{}] exceeded the minimum limit "
                           "[{}]. (unit : {})",
                           p->m_name, streamText(*p), m_nodeName, streamText(*cfg->m_min), unit);
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveBase::updateCommonStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const bool terminated = m_terminated;
  QzvSt st = setStateData("terminated", &terminated);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double time = m_ptTime;
  if ((st = setStateData("timePeriod", &time)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveBase::updateCommonOutputParams() {
  const QzvDynamicsBase* dyn = m_controller ? m_controller->getDynamics() : nullptr;
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "robot model is not initialized yet");
  QzvCoordinate coord;
  coord.frame = dyn->m_tcpPose;
  coord.coordType = CoordinateType::WORLD;
  coord.coordRef = k_worldOrigin;
  const QzvSt st = setOutputData("tcpPoseOut", &coord);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void CPrimitiveBase::setLEDStatus(LEDStatus status) {
  if (m_ledController != nullptr) m_ledController->m_ledStatus = static_cast<std::int32_t>(status);
}

// ---------------------------------------------------------------------------
// Node commands
// ---------------------------------------------------------------------------

QzvSt CPrimitiveBase::addCommand(std::vector<std::unique_ptr<PtCmdTrigger>>& list, const PtCmdConfig* cfg) {
  // The trigger joins the list only after its init succeeded, so a failed command leaves the list
  // unchanged.
  auto trigger = std::make_unique<PtCmdTrigger>();
  const QzvSt st = trigger->init(cfg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  list.push_back(std::move(trigger));
  return QZV_OK;
}

QzvSt CPrimitiveBase::addToolCommand(const PtCmdConfig* cfg) { return addCommand(m_toolCmdTriggers, cfg); }
QzvSt CPrimitiveBase::addGPIOCommand(const PtCmdConfig* cfg) { return addCommand(m_gpioCmdTriggers, cfg); }
QzvSt CPrimitiveBase::addAICommand(const PtCmdConfig* cfg) { return addCommand(m_aiCmdTriggers, cfg); }
void CPrimitiveBase::resetToolCommandList() { m_toolCmdTriggers.clear(); }
void CPrimitiveBase::resetGPIOCommandList() { m_gpioCmdTriggers.clear(); }
void CPrimitiveBase::resetAICommandList() { m_aiCmdTriggers.clear(); }

// Walks the triggers in list order. With a condition that holds in cycles 5 to 7, a one-time
// command writes in cycle 5 only, while a repeating one writes in all three. The first error ends
// the walk, and values written before it stay. Although the method is const, it changes
// m_triggered, which lies behind the list's pointers.
QzvSt CPrimitiveBase::applyCommands(const std::vector<std::unique_ptr<PtCmdTrigger>>& list, const ParamPool& pool,
                                    QzvMultiDeviceParamSet* toolCmds, ParamSet* cmdSet,
                                    const QzvSensorData* aiTimeSource) const {
  for (const auto& trig : list) {
    const PtCmdConfig* cfg = trig->m_config;
    if (cfg == nullptr || !trig->m_condition) continue;
    if (cfg->m_oneTimeOnly && trig->m_triggered) continue;
    trig->m_triggered = trig->m_condition->triggered(pool);
    if (!trig->m_triggered) continue;
    for (const ParamConfigPair& pair : cfg->m_paramAssignments) {
      // The second half of a pair names the source in the pool, the first half the target
      // parameter.
      const ParamBase* src = pool.getParams(pair.second);
      if (src == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the source parameters [{:s}]", pair.first.m_name);
      ParamBase* target = nullptr;
      // A non-null toolCmds selects the lookup by device, with m_moduleName as the key. Otherwise
      // cmdSet is used and must not be null.
      if (toolCmds != nullptr) {
        auto dev = toolCmds->m_devices.find(pair.first.m_moduleName);
        if (dev == toolCmds->m_devices.end()) {
          return _QZV_ERROR(QZV_FAULT, "tool [{:s}] has no command parameters", pair.first.m_moduleName);
        }
        target = dev->second.getParams(pair.first.m_name);
      } else {
        target = cmdSet->getParams(pair.first.m_name);
      }
      if (target == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", pair.first.m_name);
      const QzvSt st = target->setData(src);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    // Only the AI path passes a time source. The stamp is written for each command that fired,
    // after its values.
    if (aiTimeSource != nullptr) stampTimeIndex(*cmdSet, aiTimeSource->servo_cycle);
  }
  return QZV_OK;
}

// A null tool set is an assertion failure here, whereas the GPIO and AI variants take null as
// nothing to write.
QzvSt CPrimitiveBase::getPtToolCmds(const QzvStateSet& states, const ParamPool& pool,
                                    QzvMultiDeviceParamSet* toolCmds) const {
  if (toolCmds == nullptr) _QzvAssertHandler("toolCmds != nullptr", __FILE__, __func__, __LINE__);
  const QzvSt st = applyCommands(m_toolCmdTriggers, pool, toolCmds, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveBase::getPtGPIOCmds(const QzvStateSet& states, const ParamPool& pool, ParamSet* gpioCmds) const {
  if (gpioCmds == nullptr) return QZV_OK;
  const QzvSt st = applyCommands(m_gpioCmdTriggers, pool, nullptr, gpioCmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Missing sensor data does not hold the commands back; they are written without a new timeIndex.
QzvSt CPrimitiveBase::getPtAICmds(const QzvStateSet& states, const ParamPool& pool, ParamSet* aiCmds) const {
  if (aiCmds == nullptr) return QZV_OK;
  const QzvSt st = applyCommands(m_aiCmdTriggers, pool, nullptr, aiCmds, states.m_sensorData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Node assignments and the pool
// ---------------------------------------------------------------------------

QzvSt CPrimitiveBase::initParamAssignment(const std::vector<ParamConfigPair>& pairs) {
  // An empty list needs no pool, so a node without assignments passes even before setParamPool.
  if (m_paramPool == nullptr && !pairs.empty()) {
    return _QZV_ERROR(QZV_FAULT, "param_pool is null in primitive [{}]", m_nodeName);
  }
  // Clearing first makes each entry a fresh one; resize alone would keep the earlier assignments
  // in place.
  m_paramAssignments.clear();
  m_paramAssignments.resize(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const QzvSt st = m_paramAssignments[i].init(pairs[i], m_paramPool);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Stops at the first failure, so the assignments later in the list do not run.
QzvSt CPrimitiveBase::executeParameterAssignment() {
  for (ParamAssignment& a : m_paramAssignments) {
    const QzvSt st = a.execute();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// The pool is not owned. Assignments receive this pointer in initParamAssignment, so a pool set
// later does not reach those already made.
void CPrimitiveBase::setParamPool(const ParamPool* pool) {
  if (pool == nullptr) _QzvAssertHandler("param != __null", __FILE__, __func__, __LINE__);
  m_paramPool = pool;
}

}  // namespace qzv
