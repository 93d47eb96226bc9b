#include "CPtSystem.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "CMultiTaskController.h"
#include "CPrimitiveMacro.h"
#include "CPrimitiveStop.h"
#include "PrimitiveFactory.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {

bool isPlanPt(const CPrimitiveBase* pt) { return pt != nullptr && pt->getTypeName() == k_planPtType; }

}  // namespace

CPtSystem::CPtSystem(ArmControllerBase* controller)
    : m_controller(controller), m_bodyRecord(std::make_unique<QzvPlanBodyData>()) {
  m_ptSeq.reserve(16);
}

CPtSystem::~CPtSystem() {
  // The writer ends before anything it could be handed goes away.
  m_planLogger.stop();
  m_ptList.clear();
}

const std::string& CPtSystem::nameOf(const CPrimitiveBase* pt) const {
  if (isPlanPt(pt)) {
    const auto* plan = dynamic_cast<const CPrimitivePlan*>(pt);
    if (plan == nullptr) _QzvAssertHandler("plan != nullptr", __FILE__, __func__, __LINE__);
    return plan->getPlanName();
  }
  return pt->getPtName();
}

bool CPtSystem::externalInterfaceEnabled() const {
  const QzvRobotData* r = m_controller ? m_controller->getRobotData() : nullptr;
  return r != nullptr && r->external_interface.enabled;
}

std::int32_t CPtSystem::externalInterfaceType() const {
  const QzvRobotData* r = m_controller ? m_controller->getRobotData() : nullptr;
  return r != nullptr ? r->external_interface.interfaceType : -1;
}

// ---------------------------------------------------------------------------
// The cycle
// ---------------------------------------------------------------------------

QzvSt CPtSystem::run(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (cmds == nullptr || cmds->m_actuatorData == nullptr || states.m_sensorData == nullptr ||
      states.m_systemState == nullptr || states.m_obvStateData == nullptr || m_controller == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the primitive system needs the state set, the command set and a controller");
  }
  const QzvSensorData& sensor = *states.m_sensorData;
  QzvActuatorData& act = *cmds->m_actuatorData;
  std::unique_lock<std::recursive_mutex> lock(m_mutex, std::try_to_lock);
  QzvSt st = QZV_OK;
  if (!lock.owns_lock()) {
    // An operator-side call holds the primitive system: keep the arm under the
    // current primitive's tasks and leave everything else to the next cycle.
    if (m_curPt == nullptr) return QZV_OK;
    if ((st = computeJntTorque(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  if (m_curPt == nullptr) {
    m_controller->m_sensorData = sensor;
    act.desired_joint_positions = sensor.joint_positions;
    act.desired_joint_velocities = sensor.joint_velocities;
    act.desired_joint_accelerations = sensor.joint_accelerations;
    CPrimitiveBase* hold = getPrimitive(k_holdPt);
    if (hold == nullptr) return _QZV_ERROR(QZV_FATAL, "did not find the primitive hold");
    if ((st = transit(hold, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = applyPendingPtCmds(cmds)) != QZV_OK) return _QZV_ERROR(st);

  const QzvRobotData* robot = m_controller->getRobotData();
  const bool motionBar = robot != nullptr && robot->motion_bar.type > 0;
  st = motionBar ? configureNextPtWithCurSystemState(states, cmds)
                 : configureNextPtWithCurSystemStateMoBarDisabled(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);

  if (sensor.hw_status == QzvRobotHWStatus::Stopped) m_ledCtrl.m_ledStatus = static_cast<std::int32_t>(LEDStatus::Breath);
  if ((st = m_ledCtrl.computeLEDIntensity(sensor, *states.m_obvStateData, act.led_brightness)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if (cmds->m_obvCmdData != nullptr) {
    cmds->m_obvCmdData->collision_detection =
        sensor.hw_status != QzvRobotHWStatus::Stopped && m_curPt != nullptr && m_curPt->getPtName() != k_holdPt;
  }

  m_curPt->m_velocityScale = m_velocityScale.load(std::memory_order_relaxed);
  if ((st = m_curPt->execute(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeJntTorque(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);

  if (cmds->m_toolCmd != nullptr) {
    const QzvDynamicsBase* dyn = m_controller->getDynamics();
    if (dyn != nullptr && dyn->m_tool != nullptr) {
      cmds->m_toolCmd->m_flangeToolName = dyn->m_tool->m_toolName;
      cmds->m_toolCmd->m_tcpIndex = dyn->m_tcpIndex;
    } else {
      cmds->m_toolCmd->m_flangeToolName.clear();
      cmds->m_toolCmd->m_tcpIndex = 0;
    }
  }
  if ((st = updateNodePathInfo()) != QZV_OK) return _QZV_ERROR(st);

  if (isPlanPt(m_curPt)) {
    auto* planPt = dynamic_cast<CPrimitiveRootPlan*>(m_curPt);
    if (planPt == nullptr) _QzvAssertHandler("planPt != nullptr", __FILE__, __func__, __LINE__);
    const std::int32_t interval = planPt->getLogTimeInterval();
    if (planPt->getEnableLog() && interval > 0) {
      // Whole milliseconds of the plan's elapsed time; rounded, because the
      // time is a sum of 0.001 s steps and may fall a hair short of a multiple.
      const long long t = std::llround(planPt->getTime() * 1000.0);
      if (t % interval == 0 && (st = logPlanBodyData(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  if (externalInterfaceEnabled() && (st = processExternalInterface(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::computeJntTorque(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = m_controller->run(*states.m_sensorData, *states.m_obvStateData, states.m_occupancyMap,
                                     *states.m_systemState, cmds->m_actuatorData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::updateNodePathInfo() {
  if (m_curPt != nullptr) m_nodePathStale = true;
  return QZV_OK;
}

QzvSt CPtSystem::refreshNodePathInfo() {
  if (m_curPt == nullptr || !m_nodePathStale) return QZV_OK;
  m_nodePathStale = false;
  // The texts keep their storage from one build to the next.
  std::string& path = m_curNodePath;
  std::string& time = m_curNodePathTimePeriod;
  std::string& num = m_curNodePathNum;
  path.clear();
  time.clear();
  num.clear();
  const QzvSt st = m_curPt->getActivePtPath(path, time, num);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::stopOrHold(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (entryName != k_holdPt && entryName != k_stopPt) {
    CPrimitiveBase* next = getPrimitive(needsDeceleration(*states.m_sensorData) ? k_stopPt : k_holdPt);
    if (next == nullptr) return _QZV_ERROR(QZV_FATAL, "no primitive hold found");
    m_ptSeq.clear();
    if ((st = transit(next, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  } else if (entryName == k_stopPt && m_curPt->m_terminated) {
    CPrimitiveBase* hold = getPrimitive(k_holdPt);
    if (hold == nullptr) return _QZV_ERROR(QZV_FATAL, "no primitive hold found");
    m_ptSeq.clear();
    if ((st = transit(hold, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::sequenceStep(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_curPt->m_terminated && entryName != k_holdPt) return QZV_OK;
  QzvSt st = QZV_OK;
  if (!m_ptSeq.empty()) {
    CPrimitiveBase* next = m_ptSeq.front();
    m_ptSeq.erase(m_ptSeq.begin());
    if ((st = transit(next, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  } else if (m_curPt->getPtName() != k_holdPt) {
    CPrimitiveBase* hold = getPrimitive(k_holdPt);
    if (hold == nullptr) return _QZV_ERROR(QZV_FAULT, "no primitive hold found");
    if ((st = transit(hold, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::configureNextPtWithCurSystemState(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::string& entryName = m_curPt->getPtName();  // primitives are never renamed
  const QzvRobotHWStatus h = states.m_sensorData->hw_status;
  const SystemState s = *states.m_systemState;
  QzvSt st = QZV_OK;
  // Queues a plan once: while the hardware is not running it stays queued
  // instead of being appended again every cycle.
  auto queuePlanOnce = [&](const char* name) -> QzvSt {
    CPrimitiveBase* target = getPrimitive(name);
    if (target != nullptr && std::find(m_ptSeq.begin(), m_ptSeq.end(), target) != m_ptSeq.end()) return QZV_OK;
    return addToPrimitiveSeq(name);
  };
  auto currentIsPlan = [&](const char* name) { return isPlanPt(m_curPt) && nameOf(m_curPt) == name; };

  switch (s) {
    case SystemState::INIT:
    case SystemState::STOPPED_MANUAL:
    case SystemState::STOPPED_AUTO:
    case SystemState::STOPPED_EXTERNAL_AUTO:
    case SystemState::FAULT:
      if ((st = stopOrHold(entryName, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
      break;
    case SystemState::WORKING_EXTERNAL_AUTO:
      if (m_curPt->m_terminated || !isPlanPt(m_curPt)) {
        if (states.m_externalIn == nullptr || cmds->m_externalOut == nullptr) {
          return _QZV_ERROR(QZV_FAULT, "the external interface records are not set");
        }
        if ((st = switchToExternalCtrlMode(*states.m_externalIn, cmds->m_externalOut)) != QZV_OK) {
          return _QZV_ERROR(st);
        }
      }
      break;
    case SystemState::WORKING_MANUAL_EXECUTE:
    case SystemState::WORKING_AUTO_EXECUTE: {
      CPrimitiveRootPlan* assigned = m_assignedPlan.load();
      if (assigned == nullptr) return _QZV_ERROR(QZV_FAULT, "no assigned plan");
      if (assigned != m_curPt) {
        const std::string& name = assigned->getPlanName();
        if (std::find(m_ptSeq.begin(), m_ptSeq.end(), assigned) == m_ptSeq.end() &&
            (st = addToPrimitiveSeq(name)) != QZV_OK) {
          return _QZV_ERROR(st);
        }
      }
      break;
    }
    case SystemState::FREEDRIVE_MANUAL:
      if (!currentIsPlan(k_freeDrivePlanManual) && (st = queuePlanOnce(k_freeDrivePlanManual)) != QZV_OK) {
        return _QZV_ERROR(st);
      }
      break;
    case SystemState::FREEDRIVE_AUTO:
      if (!currentIsPlan(k_freeDrivePlanAuto) && (st = queuePlanOnce(k_freeDrivePlanAuto)) != QZV_OK) {
        return _QZV_ERROR(st);
      }
      break;
    case SystemState::RECOVERY:
      if (!currentIsPlan(k_recoveryPlan) && (st = queuePlanOnce(k_recoveryPlan)) != QZV_OK) return _QZV_ERROR(st);
      break;
    default: {
      auto it = SystemStateName.find(s);
      const std::string_view name = it != SystemStateName.end() ? it->second : std::string_view("UNKNOWN");
      return _QZV_ERROR(QZV_FAULT, "didn't implement any action for the system state [{:s}]", name);
    }
  }
  m_controller->m_capJointMotionCmd = !(s == SystemState::INIT || s == SystemState::RECOVERY);
  if (h == QzvRobotHWStatus::Running && (st = sequenceStep(entryName, states, cmds)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::configureNextPtWithCurSystemStateMoBarDisabled(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::string& entryName = m_curPt->getPtName();
  const QzvRobotHWStatus h = states.m_sensorData->hw_status;
  QzvSt st = QZV_OK;
  if (h == QzvRobotHWStatus::Stopped || *states.m_systemState == SystemState::FAULT) {
    if ((st = stopOrHold(entryName, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if (h == QzvRobotHWStatus::Running && (st = sequenceStep(entryName, states, cmds)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::transit(CPrimitiveBase* next, const QzvStateSet& states, QzvCmdSet* cmds) {
  if (next == nullptr) return _QZV_ERROR(QZV_FAULT);
  QzvSt st = QZV_OK;
  if (m_curPt != nullptr) {
    if (isPlanPt(m_curPt)) {
      const QzvPlanData end;
      if ((st = m_planLogger.logData(end)) != QZV_OK) return _QZV_ERROR(st);
    }
    if (next->getPtName() == k_stopPt) {
      CPrimitiveBase* source = m_curPt;
      if (isPlanPt(m_curPt)) {
        CPrimitiveBase* active = static_cast<CPrimitivePlan*>(m_curPt)->getActivePt();
        if (active != nullptr) source = active;
      }
      CPrimitiveBase* decel = source->getDecelPt();
      if (decel != nullptr) {
        _QZV_INFO("[PT_STOP] Entering {:s}'s deceleration mode", decel->getPtName());
      } else {
        _QZV_INFO("[PT_STOP] Entering default deceleration mode");
      }
      if (auto* stop = dynamic_cast<CPrimitiveStop*>(next)) stop->setDecelPt(decel);
      st = m_curPt->exitToDecel(states, cmds);
    } else {
      st = m_curPt->exit(states, cmds);
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("[PT_TRANSITION] - from {:s} to {:s}", nameOf(m_curPt), nameOf(next));
  } else {
    _QZV_INFO("[PT_TRANSITION] - from NULL to {:s}", nameOf(next));
  }
  m_curPt = next;
  next->m_velocityScale = m_velocityScale.load(std::memory_order_relaxed);
  if ((st = next->enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (isPlanPt(next)) {
    auto* root = dynamic_cast<CPrimitiveRootPlan*>(next);
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "a plan run by the primitive system must be a root plan");
    m_planLogger.setLogEnabled(root->getEnableLog());
    if ((st = logPlanHeadData()) != QZV_OK) return _QZV_ERROR(st);
  }
  if (externalInterfaceEnabled() && (st = enterExtGripperControl(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

std::unique_ptr<CPrimitiveBase> CPtSystem::createPrimitive(const PtConfigParams& cfg) {
  if (m_controller == nullptr) {
    _QZV_ERROR(QZV_FAULT, "controller has not been initialized yet");
    return nullptr;
  }
  auto* mtc = dynamic_cast<CMultiTaskController*>(m_controller);
  if (mtc == nullptr) {
    _QZV_ERROR(QZV_FAULT, "it is not multi-task controller");
    return nullptr;
  }
  std::unique_ptr<CPrimitiveBase> pt = PrimitiveFactory::getInstance().createPrimitive(cfg.m_name);
  if (!pt) {
    _QZV_ERROR(QZV_FAULT, "cannot create primitive name {:s}", cfg.m_name);
    return nullptr;
  }
  if (pt->init(cfg, mtc, &m_ledCtrl) != QZV_OK) return nullptr;
  if (cfg.m_type == "SEMANTICPLANNING") {
    if (m_ptParamsSet == nullptr || pt->setPrimitiveParameterSet(*m_ptParamsSet) != QZV_OK) {
      _QZV_ERROR(QZV_FAULT, "Unable to pass primitive parameter set to semantic planning primitive.");
      return nullptr;
    }
  }
  return pt;
}

CPrimitiveBase* CPtSystem::getPrimitive(const std::string& name) const {
  for (const auto& owned : m_ptList) {
    CPrimitiveBase* pt = owned.get();
    if (isPlanPt(pt)) {
      if (nameOf(pt) == name) return pt;
    } else if (pt->getPtName() == name) {
      return pt;
    }
  }
  return nullptr;
}

bool CPtSystem::isMacroPrimitive(const std::string& name) const { return PrimitiveFactory::getInstance().isMacro(name); }

// ---------------------------------------------------------------------------
// Loading and operations
// ---------------------------------------------------------------------------

QzvSt CPtSystem::init(const PtParamsSet* ptParams, const QzvStateSet* states, ParamSet* globalVars,
                      const std::map<int, std::string>* planIndexMap) {
  if (states == nullptr) return _QZV_ERROR(QZV_FAULT, "state set is null!");
  if (globalVars == nullptr) return _QZV_ERROR(QZV_FAULT, "global variables is null");
  if (planIndexMap == nullptr) return _QZV_ERROR(QZV_FAULT, "plan index external mode is null");
  if (ptParams == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive parameter set is null");
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "controller has not been initialized yet");
  }
  m_stateSet = states;
  m_globalVars = globalVars;
  m_ptParamsSet = ptParams;
  m_planIndexMap = planIndexMap;
  QzvSt st = m_ledCtrl.init(*m_controller->getRobotData());
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = loadPrimitives()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = loadPlans()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_planLogger.init(k_planLoggerRingSize)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::loadPrimitives() {
  for (const PtConfigParams& cfg : m_ptParamsSet->m_ptConfigs) {
    if (cfg.m_type == k_planPtType) continue;
    if (getPrimitive(cfg.m_name) != nullptr) {
      return _QZV_ERROR(QZV_FAULT, "primitive {:s} already existed in the primitive list", cfg.m_name);
    }
    if (isMacroPrimitive(cfg.m_name)) continue;
    std::unique_ptr<CPrimitiveBase> pt = createPrimitive(cfg);
    if (pt == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to create primitive [{:s}]", cfg.m_name);
    m_ptList.push_back(std::move(pt));
  }
  return QZV_OK;
}

QzvSt CPtSystem::loadPlans() {
  for (const PlanParams& plan : m_ptParamsSet->m_planParams) {
    CPrimitiveBase* existing = getPrimitive(plan.m_planName);
    if (existing == nullptr) {
      std::unique_ptr<CPrimitiveRootPlan> root = createPrimitivePlan(plan);
      if (root != nullptr) {
        m_planList.push_back(root.get());
        m_ptList.push_back(std::move(root));
      } else {
        _QZV_ERROR_UI(QZV_FAULT, "failed to create plan [{:s}]", plan.m_planName);
      }
    } else if (isPlanPt(existing)) {
      const auto* loaded = static_cast<const CPrimitivePlan*>(existing);
      if (loaded->getPlanParams() != nullptr && loaded->getPlanParams()->m_filePath == plan.m_filePath) {
        _QZV_ERROR_UI(QZV_FAULT, "plan file [{:s}] has already been loaded", plan.m_filePath);
      } else {
        _QZV_ERROR_UI(QZV_FAULT, "plan [{:s}] already existed in the primitive list, plan file [{:s}] loading aborted",
                      plan.m_planName, plan.m_filePath);
      }
    } else {
      _QZV_ERROR_UI(QZV_FAULT,
                    "plan [{:s}] has the name of a loaded primitive, plan file [{:s}] loading aborted",
                    plan.m_planName, plan.m_filePath);
    }
  }
  m_planNameList.clear();
  m_sysPlanNameList.clear();
  for (const CPrimitivePlan* plan : m_planList) {
    const PlanParams* p = plan->getPlanParams();
    if (p == nullptr || p->m_filePath.find(k_uiAssignPlanQNXPath) == std::string::npos) {
      m_sysPlanNameList.push_back(plan->getPlanName());
    }
    m_planNameList.push_back(plan->getPlanName());
  }
  m_planListUpdated = true;
  return QZV_OK;
}

std::unique_ptr<CPrimitiveRootPlan> CPtSystem::createPrimitivePlan(const PlanParams& plan) {
  if (m_controller == nullptr) {
    _QZV_ERROR(QZV_FAULT, "controller has not been initialized yet");
    return nullptr;
  }
  auto* mtc = dynamic_cast<CMultiTaskController*>(m_controller);
  if (mtc == nullptr) {
    _QZV_ERROR(QZV_FAULT, "it is not multi-task controller");
    return nullptr;
  }
  const PlanParams* desc = nullptr;
  for (const PlanParams& p : m_ptParamsSet->m_planParams) {
    if (p.m_planName == plan.m_planName) {
      desc = &p;
      break;
    }
  }
  auto root = std::make_unique<CPrimitiveRootPlan>();
  if (root->initPlan(*m_ptParamsSet, desc, m_stateSet, m_globalVars, mtc, &m_ledCtrl) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "failed to initialize the primitive plan [{:s}]", plan.m_planName);
    return nullptr;
  }
  return root;
}

QzvSt CPtSystem::reloadPlans() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_curPt == nullptr || m_curPt->getPtName() != k_holdPt) {
    return _QZV_ERROR(QZV_FAULT, "can only reload plan when system is at HOLD primitive");
  }
  m_assignedPlan = nullptr;
  for (std::size_t i = m_ptList.size(); i-- > 0;) {
    if (isPlanPt(m_ptList[i].get())) {
      CPrimitiveBase* pt = m_ptList[i].get();
      m_ptSeq.erase(std::remove(m_ptSeq.begin(), m_ptSeq.end(), pt), m_ptSeq.end());
      m_ptList.erase(m_ptList.begin() + static_cast<std::ptrdiff_t>(i));  // releases the plan
    }
  }
  m_planList.clear();
  const QzvSt st = loadPlans();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::setAssignedPlan(const std::string& name) {
  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  CPrimitiveBase* pt = getPrimitive(name);
  if (pt == nullptr || !isPlanPt(pt)) return _QZV_ERROR(QZV_FAULT, "Plan [{:s}] does not exist", name);
  auto* plan = dynamic_cast<CPrimitiveRootPlan*>(pt);
  if (plan == nullptr) _QzvAssertHandler("plan != nullptr", __FILE__, __func__, __LINE__);
  const QzvSt st = plan->preprocessInfo();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_assignedPlan = plan;
  lock.unlock();
  _QZV_INFO("assigned the plan [{:s}]", name);
  return QZV_OK;
}

QzvSt CPtSystem::setAssignedPlanByIndex(std::uint32_t index) {
  std::string name;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_planList.size()) {
      return _QZV_ERROR(QZV_FAULT, "plan index {:d} is out of range: {:d} plans are loaded", index,
                        m_planList.size());
    }
    const CPrimitivePlan* plan = m_planList[index];
    if (!isPlanPt(plan)) return _QZV_ERROR(QZV_FAULT, "plan [{:s}] does not exist", plan->getPlanName());
    name = plan->getPlanName();
  }
  const QzvSt st = setAssignedPlan(name);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::resetAssignedPlan() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_assignedPlan = nullptr;
  return QZV_OK;
}

QzvSt CPtSystem::addToPrimitiveSeq(const std::string& name) {
  CPrimitiveBase* pt = getPrimitive(name);
  if (pt == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive/plan [{:s}] doesnot exist", name);
  if (m_curPt != nullptr) m_curPt->m_terminated = true;
  m_ptSeq.push_back(pt);
  _QZV_INFO("[PT ADD] - {:s}", name);
  return QZV_OK;
}

QzvSt CPtSystem::switchToPlan(const std::string& name, int tcpIndex) {
  if (isPlanPt(m_curPt) && nameOf(m_curPt) == name) return QZV_OK;
  QzvSt st = setToolTcpIndex(tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = addToPrimitiveSeq(name)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex) {
  // The error text of an unknown primitive reaches `out` through the cycle,
  // which owns the external output record.
  (void)out;
  const QzvSt st = postPtCmd(*m_ptCmdMailbox, cmd, tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::postPtCmd(PtCmdMailbox& mailbox, const std::string& cmd, int tcpIndex) {
  // Whatever the outcome, the cycle learns that this command has been handled.
  struct Done {
    std::atomic<bool>& ready;
    ~Done() { ready = true; }
  } done{mailbox.ready};
  GeneralPtInputParamParser parser;
  GeneralPtInputParam parsed;
  const QzvSt st = parser.parse(cmd, &parsed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("pt name:{}", parsed.ptName);
  PendingPtCmd req;
  req.ptName = parsed.ptName;
  req.tcpIndex = tcpIndex;
  for (const auto& v : parsed.vars) {
    _QZV_INFO("variable:{}", v.name);
    _QZV_INFO("value:{}", v.value);
    req.params.emplace_back(v.name, v.value);
  }
  std::lock_guard<std::mutex> lock(mailbox.mutex);
  mailbox.cmds.push_back(std::move(req));
  return QZV_OK;
}

QzvSt CPtSystem::applyPendingPtCmds(QzvCmdSet* cmds) {
  PtCmdMailbox& mailbox = *m_ptCmdMailbox;
  if (!mailbox.ready.load(std::memory_order_acquire)) return QZV_OK;
  std::vector<PendingPtCmd> reqs;
  {
    std::unique_lock<std::mutex> lock(mailbox.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return QZV_OK;  // the job is still writing: next cycle
    mailbox.ready = false;
    reqs.swap(mailbox.cmds);
  }
  m_ptCmdInFlight = false;
  for (PendingPtCmd& req : reqs) {
    CPrimitiveBase* pt = getPrimitive(req.ptName);
    if (pt == nullptr) {
      _QZV_ERROR_UI(QZV_FAULT, "Unregistered primitive name: {}", req.ptName);
      if (cmds->m_externalOut != nullptr) cmds->m_externalOut->errorMessage = "Unregistered primitive name: " + req.ptName;
      continue;
    }
    QzvSt st = setToolTcpIndex(req.tcpIndex);
    if (st != QZV_OK) return _QZV_ERROR(st);
    for (const auto& [name, value] : req.params) {
      std::stringstream text(value);
      if ((st = pt->setInputParams(name, text)) != QZV_OK) return _QZV_ERROR(st);
    }
    if ((st = addToPrimitiveSeq(pt->getPtName())) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::setStartNode(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "didn't assign the plan yet.");
  const QzvSt st = plan->setStartPtPath(path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::pausePlan() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_curPt == nullptr || !isPlanPt(m_curPt)) return QZV_OK;
  CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "didn't assign the plan yet.");
  if (plan != m_curPt) return _QZV_ERROR(QZV_FAULT, "can only pause the plan when the assigned plan is executing.");
  const QzvSt st = plan->pause();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_curPt->m_terminated = true;
  return QZV_OK;
}

bool CPtSystem::queryPlanName(const std::string& name, bool& isPrimitive) const {
  for (const auto& owned : m_ptList) {
    const CPrimitiveBase* pt = owned.get();
    if (!isPlanPt(pt) && pt->getPtName() == name) {
      isPrimitive = true;
      return true;
    }
  }
  if (std::find(m_sysPlanNameList.begin(), m_sysPlanNameList.end(), name) != m_sysPlanNameList.end()) {
    isPrimitive = false;
    return true;
  }
  return false;
}

QzvSt CPtSystem::setToolTcpIndex(int index) {
  if (index <= 0) return QZV_OK;
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (dyn == nullptr || dyn->m_tool == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "cannot select TCP {:d}: no tool is mounted", index);
  }
  const QzvSt st = m_controller->setToolSetting(dyn->m_tool->m_toolName, index);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::stopPlanLogger() {
  const QzvPlanData end;
  const QzvSt st = m_planLogger.logData(end);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Status and plan log records
// ---------------------------------------------------------------------------

QzvSt CPtSystem::getSystemPlanInfo(SystemPlanData& data) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_curPt == nullptr) return QZV_OK;
  data.curPtName = nameOf(m_curPt);
  CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan != nullptr) {
    data.assignedPlanName = plan->getPlanName();
    QzvSt st = plan->getStartPtPath(data.startNodePath);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if ((st = plan->getPausedPtPath(data.pausedNodePath)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    data.assignedPlanName.clear();
    data.startNodePath.clear();
  }
  data.assignedPlanVelocityScale = m_velocityScale.load();
  if (const QzvSt st = refreshNodePathInfo(); st != QZV_OK) return _QZV_ERROR(st);
  data.curNodePath = m_curNodePath;
  data.curNodePathTimePeriod = m_curNodePathTimePeriod;
  data.curNodePathNum = m_curNodePathNum;
  data.stepMode = m_stepMode.load();
  return QZV_OK;
}

void CPtSystem::printOutPtList() const {
  _QZV_INFO("======== Primitive/Plan List =========");
  for (std::size_t i = 0; i < m_ptList.size(); ++i) _QZV_INFO("[{}] {}{}", i, "", nameOf(m_ptList[i].get()));
}

void CPtSystem::printOutPlanList() const {
  _QZV_INFO("======== Plan List =========");
  for (std::size_t i = 0; i < m_planList.size(); ++i) _QZV_INFO("[{}] {}{}", i, "", m_planList[i]->getPlanName());
}

QzvSt CPtSystem::logPlanHeadData() {
  if (!isPlanPt(m_curPt)) return _QZV_ERROR(QZV_FAULT);
  auto* plan = dynamic_cast<CPrimitiveRootPlan*>(m_curPt);
  if (plan == nullptr) _QzvAssertHandler("plan != nullptr", __FILE__, __func__, __LINE__);
  if (!m_planLogger.isLogEnabled()) return QZV_OK;  // nothing would be stored
  QzvPlanHeadData head;
  copyPlanText(head.m_planName, plan->getPlanName());
  copyPlanText(head.m_nodeName, plan->m_nodeName);
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  copyPlanText(head.m_toolName, (dyn && dyn->m_tool) ? std::string_view(dyn->m_tool->m_toolName) : std::string_view());
  head.m_logInterval = plan->getLogTimeInterval();
  if (head.m_logInterval <= 0) {
    // No sampling is possible: this run is not logged.
    m_planLogger.setLogEnabled(false);
    _QZV_WARNING("plan [{:s}] is not logged: its log interval {:d} ms is not positive", plan->getPlanName(),
                 head.m_logInterval);
    return QZV_OK;
  }
  head.m_maxRows =
      static_cast<std::int32_t>(std::ceil(plan->getMaxLogDuration() * 1000.0 / static_cast<double>(head.m_logInterval)));
  const QzvSt st = m_planLogger.logData(head);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

namespace {

void fillJoints(double (&dst)[k_planLogJoints], const Eigen::VectorXd& v, Eigen::Index n) {
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(k_planLogJoints); ++j) {
    dst[j] = (j < n && j < v.size()) ? v[j] : 0.0;
  }
}

template <class V>
void fill6(double (&dst)[6], const V& v) {
  for (int i = 0; i < 6; ++i) dst[i] = v[i];
}

void fillPose(double (&dst)[6], const QzvFrame& f) {
  const Eigen::Vector3d e = f.getEulerAngleZYX();
  for (int i = 0; i < 3; ++i) {
    dst[i] = f.m_pos[i];
    dst[3 + i] = e[i];
  }
}

}  // namespace

QzvSt CPtSystem::logPlanBodyData(const QzvStateSet& states, const QzvCmdSet& cmds) {
  QzvPlanBodyData& b = *m_bodyRecord;
  const QzvSensorData& s = *states.m_sensorData;
  // Before the first arm state the joint values are placeholders (zeros) and
  // every pose derived from them is fiction: the log starts with real values.
  if (s.servo_cycle == 0) return QZV_OK;
  const QzvActuatorData& a = *cmds.m_actuatorData;
  const QzvObvStateData& o = *states.m_obvStateData;
  const ArmControllerBase& c = *m_controller;
  b.m_programTime = s.time;
  const QzvRobotData* robot = c.getRobotData();
  const Eigen::Index n = std::min<Eigen::Index>(robot ? robot->dof : 0, k_planLogJoints);
  fillJoints(b.m_jntTorqueCmd, a.joint_torque_cmd, n);
  fillJoints(b.m_gravityTorque, a.torque_part_1, n);
  fillJoints(b.m_jntPosCmd, c.m_refJntPos, n);
  fillJoints(b.m_jntVelCmd, c.m_refJntVel, n);
  fillJoints(b.m_jntAccCmd, c.m_refJntAcc, n);
  fillJoints(b.m_jntFdPosCmd, a.desired_joint_positions, n);
  fillJoints(b.m_jntFdVelCmd, a.desired_joint_velocities, n);
  fillJoints(b.m_jntFdAccCmd, a.desired_joint_accelerations, n);
  fillJoints(b.m_curJntPos, s.joint_positions, n);
  fillJoints(b.m_curJntVel, s.joint_velocities, n);
  fillJoints(b.m_curJntAcc, s.joint_accelerations, n);
  fillJoints(b.m_curJntTorque, s.joint_torques, n);
  fillJoints(b.m_motorPos, s.motor_positions, n);
  fillJoints(b.m_linkPos, s.link_positions, n);
  fillJoints(b.m_motorCurrent, s.motor_currents, n);
  fillJoints(b.m_motorTemperature, s.motor_temperatures, n);
  fillJoints(b.m_mcuTemperature, s.mcu_temperatures, n);
  fillJoints(b.m_frictionTorqueEst, s.joint_friction_torques, n);
  fillJoints(b.m_observedTorque, o.tau_ext, n);

  fillPose(b.m_curCartPose, o.tcp_pose);
  fillPose(b.m_desiredCartPose, c.m_desiredTcpPose);
  fill6(b.m_cartPoseError, c.m_desiredTcpPose - o.tcp_pose);
  fill6(b.m_curCartVel, o.tcp_vel);
  fill6(b.m_desiredCartVel, c.m_desiredTcpVel);
  for (int i = 0; i < 6; ++i) b.m_cartVelError[i] = b.m_desiredCartVel[i] - b.m_curCartVel[i];
  fill6(b.m_rawSensorData, s.ft_wrench);
  {
    const QzvDynamicsBase* model = c.getDynamics();
    static const QzvFrame k_identity;
    QzvPlanLogger::fillTcpWrenches(o.tcp_pose, model != nullptr ? model->m_tcpInFlange : k_identity, o.ext_wrench_a,
                                   o.jnt_wrench_b, c.m_desiredTcpWrench, b);
  }
  for (int i = 0; i < 3; ++i) {
    b.m_manipulabilityTrans[i] = o.manipulability.transSingularValues[i];
    b.m_manipulabilityOri[i] = o.manipulability.rotSingularValues[i];
  }

  auto* plan = isPlanPt(m_curPt) ? dynamic_cast<CPrimitivePlan*>(m_curPt) : nullptr;
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  b.m_planTime = plan->getTime();
  const CPrimitiveBase* node = plan->getCurNode();
  copyPlanText(b.m_ptName, node ? std::string_view(node->getPtName()) : std::string_view());
  b.m_nodeTime = node ? node->getTime() : 0.0;
  copyPlanText(b.m_nodeName, node ? std::string_view(node->m_nodeName) : std::string_view());
  if (const QzvSt pathSt = refreshNodePathInfo(); pathSt != QZV_OK) return _QZV_ERROR(pathSt);
  copyPlanText(b.m_nodePath, m_curNodePath);
  const CPrimitiveBase* leaf = plan->getActivePt();
  copyPlanText(b.m_subNodePtName, leaf ? std::string_view(leaf->getPtName()) : std::string_view());
  const QzvDynamicsBase* dyn = c.getDynamics();
  copyPlanText(b.m_toolName, (dyn && dyn->m_tool) ? std::string_view(dyn->m_tool->m_toolName) : std::string_view("NA"));
  const QzvSt st = m_planLogger.logData(b);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// External control
// ---------------------------------------------------------------------------
// Fields of the external records used here (their owner fixes the layout):
//   in.stateChannelActive   - the client asks for the computed robot states
//   in.commandChannelActive - the client asks for the plan name list
//   in.toolIndex            - TCP index of primitive commands
//   out.externalActive      - external automatic mode (stopped or working)
//   out.programRunning      - working in external automatic mode
//   out.robotIfFlag         - copy of the motion bar's enabling flag
//   out.statusFlag          - command flag, cleared in Idle

QzvSt CPtSystem::processExternalInterface(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::int32_t type = externalInterfaceType();
  if (type < 0) return QZV_OK;
  if (states.m_externalIn == nullptr || cmds->m_externalOut == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the external interface records are not set");
  }
  const QzvExternalIn& in = *states.m_externalIn;
  QzvExternalOut& out = *cmds->m_externalOut;
  const SystemState s = *states.m_systemState;
  out.externalActive = s == SystemState::STOPPED_EXTERNAL_AUTO || s == SystemState::WORKING_EXTERNAL_AUTO;
  out.programRunning = s == SystemState::WORKING_EXTERNAL_AUTO;
  if (states.m_userInput != nullptr) out.robotIfFlag = states.m_userInput->motion_bar.is_enabled;
  QzvSt st = QZV_OK;
  if (type == static_cast<std::int32_t>(ExternalInterfaceType::Ethernet)) {
    out.curCtrlMode = getCurExternalCtrlMode(in.ctrlMode);
    if (out.curCtrlMode == zarnik::ControlMode::Idle) {
      out.statusFlag = false;
      // A command still being parsed keeps its index: the robot is only idle
      // because the command has not reached the cycle yet.
      if (!m_ptCmdInFlight) m_lastPtCmdIndex = 0;
    }
    if (m_planListUpdated.load() && in.commandChannelActive) {
      out.planNameList = m_planNameList;
      out.planNameListValid = true;
      m_planListUpdated = false;
    } else {
      out.planNameListValid = false;
    }
    out.systemState = static_cast<std::int32_t>(s);
    if (isPlanPt(m_curPt)) {
      auto* plan = static_cast<CPrimitivePlan*>(m_curPt);
      const CPrimitiveBase* leaf = plan->getActivePt();
      if (leaf != nullptr) {
        out.primitiveName = leaf->getPtName();
        out.nodeName = leaf->m_nodeName;
      }
      if (const QzvSt pathSt = refreshNodePathInfo(); pathSt != QZV_OK) return _QZV_ERROR(pathSt);
      out.nodePath = m_curNodePath;
      out.nodePathTimePeriod = m_curNodePathTimePeriod;
      out.nodePathNumber = m_curNodePathNum;
      if (const CPrimitiveRootPlan* assigned = m_assignedPlan.load()) {
        out.assignedPlanName = assigned->getPlanName();
        out.velocityScale = m_velocityScale.load();
      }
    }
    if ((st = sendPtStatesToEthernetInterface(&out)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = sendComputedStatesToEthernetInterface(states, *cmds->m_actuatorData, &out)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  if ((st = executeExtGripperControl(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

zarnik::ControlMode CPtSystem::getCurExternalCtrlMode(zarnik::ControlMode requested) const {
  if (requested == zarnik::ControlMode::PlanExecution || requested == zarnik::ControlMode::PrimitiveExecution) {
    return requested;
  }
  if (m_curPt == nullptr || m_curPt->getPtName() == k_holdPt) return zarnik::ControlMode::Idle;
  for (const auto& [mode, name] : ExtCtrlModePtName) {
    if (name == m_curPt->getPtName()) return mode;
  }
  return zarnik::ControlMode::PlanExecution;
}

QzvSt CPtSystem::switchToExternalCtrlMode(const QzvExternalIn& in, QzvExternalOut* out) {
  QzvSt st = QZV_OK;
  if (externalInterfaceType() == static_cast<std::int32_t>(ExternalInterfaceType::Ethernet)) {
    const zarnik::ControlMode m = in.ctrlMode;
    const std::int32_t mi = static_cast<std::int32_t>(m);
    const std::string_view modeName = _EnumName(zarnik::ControlModeTypeName, mi);
    std::string cmd;
    const char* message = nullptr;
    switch (m) {
      case zarnik::ControlMode::JointTorque:
      case zarnik::ControlMode::JointPosition:
      case zarnik::ControlMode::JointPositionNRT:
      case zarnik::ControlMode::CartesianImpedance:
      case zarnik::ControlMode::CartesianImpedanceNRT:
      case zarnik::ControlMode::CartesianImpedancePOPC:
      case zarnik::ControlMode::CartesianOnlineMove:
      case zarnik::ControlMode::TcpWrenchPOPC:
      case zarnik::ControlMode::MpcPathFollowing: {
        auto it = ExtCtrlModePtName.find(m);
        if (it == ExtCtrlModePtName.end()) {
          return _QZV_ERROR(QZV_FAULT, "Failed to locate primitive implementation for external control mode: {}",
                            modeName);
        }
        cmd = std::string(it->second) + "()";
        message = "Primitive command index incremented to: {}";
        break;
      }
      case zarnik::ControlMode::PrimitiveExecution:
        cmd = in.primitiveCmd;
        message = "m_ptCmdIndex new:{}";
        break;
      case zarnik::ControlMode::PlanExecution:
        break;
      default:
        return _QZV_ERROR(QZV_FAULT, "didn't implement the plan for mode: {}",
                          modeName.empty() ? std::string_view("unknown mode") : modeName);
    }
    if (message != nullptr) {
      m_ptCmdIndex = in.primitiveCmdIndex;
      if (m_ptCmdIndex == m_lastPtCmdIndex) return QZV_OK;
      const int tcp = in.toolIndex;
      std::shared_ptr<PtCmdMailbox> mailbox = m_ptCmdMailbox;
      st = Singleton<TaskPool>::instance()->enqueue(
          [mailbox, cmd, tcp]() { return postPtCmd(*mailbox, cmd, tcp); },
          PosixThread::Attr{"CPtSystem-switchToPrimitive", 19, -1});
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_ptCmdInFlight = true;
      m_lastPtCmdIndex = m_ptCmdIndex;
      _QZV_INFO(message, m_ptCmdIndex);
      return QZV_OK;
    }
  }
  std::string planName = in.planName;
  if (planName.empty()) {
    const bool known = m_planIndexMap != nullptr && m_planIndexMap->count(in.planIndex) != 0;
    if (!known) {
      _QZV_WARNING_UI("The plan index not in the xml file: {:d}", in.planIndex);
      return QZV_OK;
    }
    planName = m_planIndexMap->at(in.planIndex);
  }
  if ((st = switchToPlan(planName, -1)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setAssignedPlan(planName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::sendPtStatesToEthernetInterface(QzvExternalOut* out) {
  if (out == nullptr) _QzvAssertHandler("nullptr != externalOut", __FILE__, __func__, __LINE__);
  if (m_curPt == nullptr) _QzvAssertHandler("nullptr != m_curPt", __FILE__, __func__, __LINE__);
  const ParamSet* params = &m_curPt->m_stateParams;
  if (isPlanPt(m_curPt)) {
    CPrimitiveBase* planPt = static_cast<CPrimitivePlan*>(m_curPt)->getActivePt();
    if (planPt == nullptr) _QzvAssertHandler("nullptr != planPt", __FILE__, __func__, __LINE__);
    params = &planPt->m_stateParams;
  } else if (isMacroPrimitive(m_curPt->getPtName())) {
    auto* macro = dynamic_cast<CPrimitiveMacro*>(m_curPt);
    if (macro != nullptr && macro->getCurrentPrimitive() != nullptr) params = &macro->getCurrentPrimitive()->m_stateParams;
  }
  const QzvSt st = getCurPtStateString(params, &out->ptStates);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::getCurPtStateString(const ParamSet* params, std::vector<std::string>* states) const {
  if (params == nullptr) _QzvAssertHandler("nullptr != params", __FILE__, __func__, __LINE__);
  if (states == nullptr) _QzvAssertHandler("nullptr != states", __FILE__, __func__, __LINE__);
  states->clear();
  states->push_back("primitiveName = " + m_curPt->getPtName());
  for (const ParamBase* p : params->params()) {
    if (!p->m_hasData) {
      _QZV_INFO("[{:s}]fail to get data", p->m_name);
      continue;
    }
    std::stringstream text;
    if (p->getStreamData(&text) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    states->push_back(p->m_name + " = " + text.str());
  }
  return QZV_OK;
}

QzvSt CPtSystem::sendComputedStatesToEthernetInterface(const QzvStateSet& states, const QzvActuatorData& act,
                                                        QzvExternalOut* out) {
  if (states.m_externalIn == nullptr || !states.m_externalIn->stateChannelActive) return QZV_OK;
  const QzvObvStateData& o = *states.m_obvStateData;
  out->jointTorqueDes = act.aux_torques;
  out->jointExtTorque = o.tau_ext;
  out->tcpPose = o.tcp_pose;
  out->tcpPoseDes = o.tcp_pose_des;
  out->tcpVel = o.tcp_vel;
  out->tcpWrench = o.ext_wrench;
  out->rawTcpWrench = states.m_sensorData->ft_wrench;
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "robot model is not initialized yet");
  out->cameraPose = dyn->m_camPose;
  out->flangePose = dyn->m_flangePose;
  int linkId = -1;
  QzvSt st = dyn->getLinkId(std::string(SpecialLinkName[0]), &linkId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = dyn->getTransformationMatrix(linkId, out->endLinkPose)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::enterExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds) {
  m_extGripperCtrlEnabled = false;
  m_gripperName.clear();
  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  if (dyn == nullptr || dyn->m_tool == nullptr) {
    _QZV_INFO("[External Interface] Tool configuration not available, skipping gripper control");
    return QZV_OK;
  }
  const QzvDeviceParams& tool = *dyn->m_tool;
  m_gripperName = tool.m_toolName;
  if (tool.m_toolType.rfind(k_toolGripperPrefix, 0) != 0) {
    _QZV_INFO("[External Interface] The mounted tool is not a gripper, skipping gripper control");
    return QZV_OK;
  }
  if (cmds.m_toolCmd == nullptr) return _QZV_ERROR(QZV_FAULT, "m_toolCmd is nullptr");
  if (cmds.m_toolCmd->m_devices.count(m_gripperName) == 0) {
    return _QZV_ERROR(QZV_FAULT, "Tool device [{}] does not exist in tool command", m_gripperName);
  }
  m_extGripperCtrlEnabled = true;
  const std::pair<const char*, double*> limits[] = {{"maxWidth", &m_gripperMaxWidth}, {"minWidth", &m_gripperMinWidth},
                                                    {"maxForce", &m_gripperMaxForce}, {"minForce", &m_gripperMinForce},
                                                    {"maxVel", &m_gripperMaxVel},     {"minVel", &m_gripperMinVel}};
  for (const auto& [name, value] : limits) {
    if (tool.getConfigParams(name, value) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to read the gripper limit [{:s}] of [{:s}]", name, m_gripperName);
    }
  }
  return QZV_OK;
}

QzvSt CPtSystem::executeExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds) {
  if (!m_extGripperCtrlEnabled) return QZV_OK;
  if (states.m_externalIn == nullptr || cmds.m_toolCmd == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvExternalIn& in = *states.m_externalIn;
  QzvMultiDeviceParamSet& tc = *cmds.m_toolCmd;
  const std::int32_t mode = in.gripperCtrlMode;
  QzvSt st = tc.setData(m_gripperName, "ctrlMode", &mode);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto limit = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  if (mode == 1) {
    const double w = limit(in.gripperTargetWidth, m_gripperMinWidth, m_gripperMaxWidth);
    if ((st = tc.setData(m_gripperName, "targetWidth", &w)) != QZV_OK) return _QZV_ERROR(st);
    const double v = limit(in.gripperTargetVel, m_gripperMinVel, m_gripperMaxVel);
    if ((st = tc.setData(m_gripperName, "targetVel", &v)) != QZV_OK) return _QZV_ERROR(st);
  } else if (mode == 2) {
    const double f = limit(in.gripperTargetForce, m_gripperMinForce, m_gripperMaxForce);
    if ((st = tc.setData(m_gripperName, "targetForce", &f)) != QZV_OK) return _QZV_ERROR(st);
  } else if (mode == 0) {
    const double c = 0.0;
    if ((st = tc.setData(m_gripperName, "targetCurrent", &c)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    return _QZV_ERROR(QZV_FAULT, "Invalid gripper control mode");
  }
  return QZV_OK;
}

}  // namespace qzv
