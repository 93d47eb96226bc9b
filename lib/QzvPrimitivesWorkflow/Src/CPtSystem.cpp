/*
 * Runs one primitive or plan at a time as the robot's motion source and decides in each cycle
 * whether to keep it or change it. run() drains requests, lets the system state or the queue
 * choose, executes the current primitive, computes torques and then checks termination. Every
 * change goes through transit(), which exits the old primitive before entering the new one.
 * Requests append to m_ptSeq and mark the current primitive terminated, so the switch itself
 * happens inside a cycle. Loading builds primitives before plans, and plans are replaced only at
 * hold or while they are lent out.
 */
#include "CPtSystem.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "CMultiTaskController.h"
#include "CPrimitiveMacro.h"
#include "CPrimitiveStop.h"
#include "PrimitiveFactory.h"
#include "QzvCyclicReporter.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {

constexpr std::size_t k_nodePathReserve = 512;

// A null pointer counts as no plan, so callers can pass m_curPt before anything has been entered.
bool isPlanPt(const CPrimitiveBase* pt) { return pt != nullptr && pt->getTypeName() == k_planPtType; }

// How the plan being left ended: run to its end (every repetition done), or stopped where
// it was (a fault, a stop, another start, a pause; with the system's and the arm's state).
// Whoever waits for the plan's end (an operator, a script, a test) reads it here.
void reportPlanEnd(const std::string& name, const CPrimitivePlan& plan, const QzvStateSet& states) {
  // The flag alone does not prove a finished plan, because addToPrimitiveSeq() and pausePlan() set
  // it too. With 3 repetitions asked for, a plan cut off at counter 2 is reported as stopped, and
  // one terminated at counter 3 as finished.
  if (plan.m_terminated && plan.getRepeatCounter() >= plan.getRepeatTimes()) {
    _QZV_INFO("plan [{:s}] finished", name);
    return;
  }
  const CPrimitiveBase* node = plan.getCurNode();
  const auto it = SystemStateName.find(*states.m_systemState);
  const std::string_view state = it != SystemStateName.end() ? it->second : std::string_view("UNKNOWN");
  _QZV_INFO("plan [{:s}] stopped before its end, in node [{:s}]: system state {:s}, arm {:s}", name,
            node != nullptr ? std::string_view(node->m_nodeName) : std::string_view("none"), state,
            _EnumName(QzvRobotHWStatusName, states.m_sensorData->hw_status));
}

}  // namespace

CPtSystem::CPtSystem(ArmControllerBase* controller)
    : m_controller(controller) {
  // Room for 16 queued entries, so queuing within that number does not allocate during the cycle.
  m_ptSeq.reserve(16);
  // Room for the active node path texts the cycle rebuilds, so a deeper node does not grow them.
  m_curNodePath.reserve(k_nodePathReserve);
  m_curNodePathTimePeriod.reserve(k_nodePathReserve);
  m_curNodePathNum.reserve(k_nodePathReserve);
  // The same room in the published copies: a publication skipped while a reader
  // copies is made by a later run, which then assigns the new texts there.
  m_status.plan.curPtName.reserve(k_nodePathReserve);
  m_status.plan.curNodePath.reserve(k_nodePathReserve);
  m_status.plan.curNodePathTimePeriod.reserve(k_nodePathReserve);
  m_status.plan.curNodePathNum.reserve(k_nodePathReserve);
  m_status.plan.assignedPlanName.reserve(k_nodePathReserve);
  m_status.plan.startNodePath.reserve(k_nodePathReserve);
  m_status.plan.pausedNodePath.reserve(k_nodePathReserve);
}

CPtSystem::~CPtSystem() {
  // The writer ends before anything it could be handed goes away.
  m_planLog.stop();
  m_plans.clear();
  m_ptList.clear();
}

const std::string& CPtSystem::nameOf(const CPrimitiveBase* pt) const {
  // Plans go by their plan name and other primitives by getPtName(), the same split getPrimitive()
  // searches by, so a name from here can be looked up again.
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
  // Without a controller or robot data the type is -1.
  return r != nullptr ? r->external_interface.interfaceType : -1;
}

// ---------------------------------------------------------------------------
// The cycle
// ---------------------------------------------------------------------------

QzvSt CPtSystem::run(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Only the records used unconditionally are required here. The external records, the tool
  // command and the observer command may be null and are tested where they are used.
  if (cmds == nullptr || cmds->m_actuatorData == nullptr || states.m_sensorData == nullptr ||
      states.m_systemState == nullptr || states.m_obvStateData == nullptr || m_controller == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the primitive system needs the state set, the command set and a controller");
  }
  // The operator's (or the external input's) scale, read and clamped once for the whole cycle.
  m_cycleVelocityScale = std::clamp(m_velocityScale.value(), 0.0, 1.0);
  const QzvSensorData& sensor = *states.m_sensorData;
  QzvActuatorData& act = *cmds->m_actuatorData;
  QzvSt st = QZV_OK;
  struct Publish {
    CPtSystem& sys;
    // The destructor publishes the status on every way out of run() below this point, error
    // returns included, so readers also see the state a failed cycle left behind.
    ~Publish() { sys.publishStatus(); }
  } publish{*this};

  // Nothing is running yet, so the desired joint values are seeded from the measured ones and hold
  // begins from where the arm is, not from whatever the command record contained. transit() then
  // has no old primitive to exit.
  if (m_curPt == nullptr) {
    m_controller->m_sensorData = sensor;
    act.desired_joint_positions = sensor.joint_positions;
    act.desired_joint_velocities = sensor.joint_velocities;
    act.desired_joint_accelerations = sensor.joint_accelerations;
    CPrimitiveBase* hold = getPrimitive(k_holdPt);
    if (hold == nullptr) return _QZV_ERROR(QZV_FATAL, "did not find the primitive hold");
    if ((st = transit(hold, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  drainMailbox(states);
  // Placed after the mailbox is drained, so a start that arrives in the same cycle as the fault is
  // dropped along with the older ones.
  if (inFault(states)) dropQueuedStarts("the robot is in FAULT");
  if (m_endingMotion) {
    // The program ends: as when the operator stops the robot, whatever the operating
    // state; a command of the external interface is not taken any more.
    dropQueuedStarts("the program ends");
    if ((st = stopOrHold(m_curPt->getPtName(), states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    // Pending primitive commands are applied before the next primitive is chosen, so the choice
    // below already takes them into account.
    if ((st = applyPendingPtCmds(cmds)) != QZV_OK) return _QZV_ERROR(st);
    const QzvRobotData* robot = m_controller->getRobotData();
    // A motion bar type above 0 lets the system state choose what runs. Otherwise only the queue,
    // a stop or a fault changes the primitive.
    const bool motionBar = robot != nullptr && robot->motion_bar.type > 0;
    st = motionBar ? configureNextPtWithCurSystemState(states, cmds)
                   : configureNextPtWithCurSystemStateMoBarDisabled(states, cmds);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }

  if (sensor.hw_status == QzvRobotHWStatus::Stopped) m_ledCtrl.m_ledStatus = static_cast<std::int32_t>(LEDStatus::Breath);
  if ((st = m_ledCtrl.computeLEDIntensity(sensor, *states.m_obvStateData, act.led_brightness)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if (cmds->m_obvCmdData != nullptr) {
    // Detection is requested only while the hardware is not stopped and something other than hold
    // is current. The primitive was chosen above, so a switch made in this cycle already counts.
    cmds->m_obvCmdData->collision_detection =
        sensor.hw_status != QzvRobotHWStatus::Stopped && m_curPt != nullptr && m_curPt->getPtName() != k_holdPt;
  }

  // Handed over in each cycle, so a changed scale reaches a primitive that is already running.
  // transit() does the same before enter() for one that is just starting.
  m_curPt->handVelocityScale(m_cycleVelocityScale);
  {
    // The primitive's reports (and ours about it) are limited apart from other primitives'.
    const CyclicReporterScope reporter(m_curPt);
    if ((st = m_curPt->execute(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = computeJntTorque(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  {
    const CyclicReporterScope reporter(m_curPt);
    // Termination is judged after the primitive has executed and the controller has run on its
    // commands. A flag set here takes effect in the next cycle, because sequenceStep() has already
    // run in this one.
    if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }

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
  // Only marks the path texts stale; building them is left to refreshNodePathInfo(), so cycles in
  // which nobody needs the texts do not pay for them.
  if ((st = updateNodePathInfo()) != QZV_OK) return _QZV_ERROR(st);

  if (isPlanPt(m_curPt)) {
    auto* planPt = dynamic_cast<CPrimitiveRootPlan*>(m_curPt);
    if (planPt == nullptr) _QzvAssertHandler("planPt != nullptr", __FILE__, __func__, __LINE__);
    const std::int32_t interval = planPt->getLogTimeInterval();
    // The interval is in milliseconds, and testing it for a positive value also keeps the modulo
    // below from dividing by zero.
    if (planPt->getEnableLog() && interval > 0) {
      // Whole milliseconds of the plan's elapsed time; rounded, because the
      // time is a sum of 0.001 s steps and may fall a hair short of a multiple.
      const long long t = std::llround(planPt->getTime() * 1000.0);
      // With an interval of 10, an elapsed time of 0.0299999 s rounds to 30 and is logged, where
      // truncation would give 29 and lose the record. At 0.031 s the remainder is 1 and nothing is
      // written.
      if (t % interval == 0 && (st = logPlanBodyData(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  if (externalInterfaceEnabled() && (st = m_external.processExternalInterface(states, cmds)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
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
  // Rebuilds at most once per cycle, as the stale mark is set once near the end of run(). The mark
  // is cleared before building, so a failed build is not repeated until the next cycle sets it
  // again.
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

// Brings the robot to rest over several cycles. A working primitive goes to stop if the arm still
// needs deceleration and straight to hold if not; stop goes on to hold once it has terminated.
// While stop is still braking, or when hold is already current, nothing happens. The queue is
// emptied at each change, so nothing requested before the stop starts after it.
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

// Advances the queue by at most one primitive. Hold is left as soon as something is queued, while
// others must terminate first. With A and B queued at hold, A is entered now, B once A has
// terminated, and hold again when B has terminated and the queue is empty.
QzvSt CPtSystem::sequenceStep(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_curPt->m_terminated && entryName != k_holdPt) return QZV_OK;
  QzvSt st = QZV_OK;
  if (!m_ptSeq.empty()) {
    CPrimitiveBase* next = m_ptSeq.front();
    // Taken out of the queue before the transition, so an entry whose exit or enter fails is not
    // tried again in the next cycle.
    m_ptSeq.erase(m_ptSeq.begin());
    // transit() changes m_curPt, and the rest of run() then executes the new primitive in this
    // same cycle, so there is no cycle without motion commands between the two.
    if ((st = transit(next, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  } else if (m_curPt->getPtName() != k_holdPt) {
    CPrimitiveBase* hold = getPrimitive(k_holdPt);
    if (hold == nullptr) return _QZV_ERROR(QZV_FAULT, "no primitive hold found");
    if ((st = transit(hold, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::configureNextPtWithCurSystemState(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The reference stays with the primitive that was current on entry, so sequenceStep() below
  // still judges by that name even if stopOrHold() has changed m_curPt in between.
  const std::string& entryName = m_curPt->getPtName();  // primitives are never renamed
  const QzvRobotHWStatus h = states.m_sensorData->hw_status;
  const SystemState s = *states.m_systemState;
  QzvSt st = QZV_OK;
  // Queues a plan once: while the hardware is not running it stays queued
  // instead of being appended again every cycle.
  auto queuePlanOnce = [&](const char* name) -> QzvSt {
    // An unknown name gives a null target and falls through to addToPrimitiveSeq(), which reports
    // the error.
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
      if (plansLent()) break;  // the plans come back before anything is chosen
      // A plan that is still running is left to finish; the external side is asked for the next
      // motion only when the current primitive has terminated or is not a plan.
      if (m_curPt->m_terminated || !isPlanPt(m_curPt)) {
        if (states.m_externalIn == nullptr || cmds->m_externalOut == nullptr) {
          return _QZV_ERROR(QZV_FAULT, "the external interface records are not set");
        }
        if ((st = m_external.switchToExternalCtrlMode(*states.m_externalIn, cmds->m_externalOut)) != QZV_OK) {
          return _QZV_ERROR(st);
        }
      }
      break;
    case SystemState::WORKING_MANUAL_EXECUTE:
    case SystemState::WORKING_AUTO_EXECUTE: {
      if (plansLent()) break;
      CPrimitiveRootPlan* assigned = m_assignedPlan.load();
      if (assigned == nullptr) return _QZV_ERROR(QZV_FAULT, "no assigned plan");
      // Queuing the assigned plan also marks the current primitive terminated, so sequenceStep()
      // below can switch to it in this cycle if the hardware is running. The search in the queue
      // keeps it from being added again while it waits for the hardware.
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
      if (plansLent()) break;
      // Once the plan is current nothing more is queued. Otherwise each cycle would append it
      // again and mark the running plan terminated.
      if (!currentIsPlan(k_freeDrivePlanManual) && (st = queuePlanOnce(k_freeDrivePlanManual)) != QZV_OK) {
        return _QZV_ERROR(st);
      }
      break;
    case SystemState::FREEDRIVE_AUTO:
      if (plansLent()) break;
      if (!currentIsPlan(k_freeDrivePlanAuto) && (st = queuePlanOnce(k_freeDrivePlanAuto)) != QZV_OK) {
        return _QZV_ERROR(st);
      }
      break;
    case SystemState::RECOVERY:
      if (plansLent()) break;
      if (!currentIsPlan(k_recoveryPlan) && (st = queuePlanOnce(k_recoveryPlan)) != QZV_OK) return _QZV_ERROR(st);
      break;
    default: {
      auto it = SystemStateName.find(s);
      const std::string_view name = it != SystemStateName.end() ? it->second : std::string_view("UNKNOWN");
      return _QZV_ERROR(QZV_FAULT, "didn't implement any action for the system state [{:s}]", name);
    }
  }
  // Set before sequenceStep(), so a primitive entered by it starts under the setting that belongs
  // to this state. Only INIT and RECOVERY turn it off.
  m_controller->m_capJointMotionCmd = !(s == SystemState::INIT || s == SystemState::RECOVERY);
  // The queue moves only while the hardware is running. In other hardware states queued entries
  // stay where they are, unless a stop has emptied the queue.
  if (h == QzvRobotHWStatus::Running && (st = sequenceStep(entryName, states, cmds)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPtSystem::configureNextPtWithCurSystemStateMoBarDisabled(const QzvStateSet& states, QzvCmdSet* cmds) {
  const std::string& entryName = m_curPt->getPtName();
  const QzvRobotHWStatus h = states.m_sensorData->hw_status;
  QzvSt st = QZV_OK;
  // Without a motion bar the system state selects no plan; apart from a fault, which stops the
  // motion, what runs comes from the queue alone.
  if (h == QzvRobotHWStatus::Stopped || *states.m_systemState == SystemState::FAULT) {
    if ((st = stopOrHold(entryName, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if (h == QzvRobotHWStatus::Running && (st = sequenceStep(entryName, states, cmds)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Makes next the current primitive. The order matters: the plan log is ended and the plan's end
// reported while m_curPt still points at the old plan, then the old one exits, then the pointer
// moves and the new one enters. If the exit fails, the old primitive stays current; if the enter
// fails, the new one already is.
QzvSt CPtSystem::transit(CPrimitiveBase* next, const QzvStateSet& states, QzvCmdSet* cmds) {
  if (next == nullptr) return _QZV_ERROR(QZV_FAULT);
  QzvSt st = QZV_OK;
  if (m_curPt != nullptr) {
    if (isPlanPt(m_curPt)) {
      if ((st = m_planLog.end()) != QZV_OK) return _QZV_ERROR(st);
      reportPlanEnd(nameOf(m_curPt), *static_cast<const CPrimitivePlan*>(m_curPt), states);
    }
    if (next->getPtName() == k_stopPt) {
      CPrimitiveBase* source = m_curPt;
      if (isPlanPt(m_curPt)) {
        // For a plan, the way to brake depends on the node that is moving the arm, so the active
        // node is asked for its deceleration primitive. The plan itself is asked only if no node
        // is active.
        CPrimitiveBase* active = static_cast<CPrimitivePlan*>(m_curPt)->getActivePt();
        if (active != nullptr) source = active;
      }
      CPrimitiveBase* decel = source->getDecelPt();
      if (decel != nullptr) {
        _QZV_INFO("[PT_STOP] Entering {:s}'s deceleration mode", decel->getPtName());
      } else {
        _QZV_INFO("[PT_STOP] Entering default deceleration mode");
      }
      // Called with null as well, which is the case logged above as default deceleration.
      if (auto* stop = dynamic_cast<CPrimitiveStop*>(next)) stop->setDecelPt(decel);
      const CyclicReporterScope reporter(m_curPt);
      // Going to stop uses exitToDecel() in place of exit(), so the primitive being left knows
      // that deceleration follows.
      st = m_curPt->exitToDecel(states, cmds);
    } else {
      const CyclicReporterScope reporter(m_curPt);
      st = m_curPt->exit(states, cmds);
    }
    if (st != QZV_OK) {
      const CyclicReporterScope reporter(m_curPt);
      return _QZV_ERROR(st);
    }
    _QZV_INFO("[PT_TRANSITION] - from {:s} to {:s}", nameOf(m_curPt), nameOf(next));
  } else {
    _QZV_INFO("[PT_TRANSITION] - from NULL to {:s}", nameOf(next));
  }
  m_curPt = next;
  // Tells the status side that the current primitive has changed.
  m_statusDirty = true;
  // Handed over before enter(), so whatever the primitive plans on entering already uses this
  // cycle's scale.
  next->handVelocityScale(m_cycleVelocityScale);
  {
    const CyclicReporterScope reporter(next);
    if ((st = next->enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if (isPlanPt(next)) {
    auto* root = dynamic_cast<CPrimitiveRootPlan*>(next);
    if (root == nullptr) return _QZV_ERROR(QZV_FAULT, "a plan run by the primitive system must be a root plan");
    // The head record is taken from m_curPt, so it can be written only after the pointer has moved
    // and the plan has been entered.
    if ((st = logPlanHeadData()) != QZV_OK) return _QZV_ERROR(st);
  }
  if (externalInterfaceEnabled() && (st = enterExtGripperControl(states, *cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

CMultiTaskController* CPtSystem::multiTaskController() const {
  // Both failures are reported here and give null, so callers only need to test the pointer.
  if (m_controller == nullptr) {
    _QZV_ERROR(QZV_FAULT, "controller has not been initialized yet");
    return nullptr;
  }
  auto* mtc = dynamic_cast<CMultiTaskController*>(m_controller);
  if (mtc == nullptr) _QZV_ERROR(QZV_FAULT, "it is not multi-task controller");
  return mtc;
}

// Builds one primitive in three steps: the factory creates it by name, init() connects it to the
// controller and the LED control, and a semantic planning primitive also receives the whole
// parameter set. A failure in any step returns null, and the unique_ptr destroys the partly built
// object.
std::unique_ptr<CPrimitiveBase> CPtSystem::createPrimitive(const PtConfigParams& cfg) {
  CMultiTaskController* mtc = multiTaskController();
  if (mtc == nullptr) return nullptr;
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

// Looks among the primitives first and then among the plans. The result is not owned by the
// caller, and a pointer to a plan becomes invalid when the plans are reloaded.
CPrimitiveBase* CPtSystem::getPrimitive(const std::string& name) const {
  for (const auto& owned : m_ptList) {
    if (owned->getPtName() == name) return owned.get();
  }
  return findPlan(name);
}

CPrimitiveBase* CPtSystem::findPlan(const std::string& name) const {
  for (const auto& plan : m_plans) {
    if (plan->getPlanName() == name) return plan.get();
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
  // The arguments are kept as pointers and not copied, so they must outlive this object. They are
  // stored only after all the checks have passed.
  m_stateSet = states;
  m_globalVars = globalVars;
  m_ptParamsSet = ptParams;
  m_planIndexMap = planIndexMap;
  QzvSt st = m_ledCtrl.init(*m_controller->getRobotData());
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Primitives come first, because loadPlans() compares each plan name with those already loaded.
  if ((st = loadPrimitives()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = loadPlans()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_planLog.init(k_planLoggerRingSize)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// One primitive that cannot be created, or a name used twice, fails the whole load, whereas
// loadPlans() reports a bad plan and carries on. Plan entries are skipped because loadPlans()
// builds them, and macros because the factory only needs to know them by name.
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
        // Prepared here, off the cycle, so that every way of starting it finds its
        // trajectories loaded; a plan that cannot be prepared stays loaded and is
        // refused when started (preprocessInfo has said why).
        (void)root->preprocessInfo();
        // m_planList holds plain pointers to the objects m_plans owns, in the same order. The
        // pointer has to be taken before the move on the next line empties root.
        m_planList.push_back(root.get());
        m_plans.push_back(std::move(root));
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
  std::vector<std::string> names, sysNames;
  for (const CPrimitivePlan* plan : m_planList) {
    const PlanParams* p = plan->getPlanParams();
    // A plan counts as a system plan when its file path does not contain the UI assignment path,
    // or when it has no parameters at all.
    if (p == nullptr || p->m_filePath.find(k_uiAssignPlanQNXPath) == std::string::npos) {
      sysNames.push_back(plan->getPlanName());
    }
    names.push_back(plan->getPlanName());
  }
  {
    // The lists are built before the lock is taken and only swapped under it, so readers wait
    // briefly and see either the old names or the new ones, not a mixture.
    std::lock_guard<std::mutex> lock(m_namesMutex);
    m_planNameList.swap(names);
    m_sysPlanNameList.swap(sysNames);
  }
  m_planListUpdated = true;
  return QZV_OK;
}

std::unique_ptr<CPrimitiveRootPlan> CPtSystem::createPrimitivePlan(const PlanParams& plan) {
  CMultiTaskController* mtc = multiTaskController();
  if (mtc == nullptr) return nullptr;
  // The descriptor is looked up by name in the stored parameter set, so the pointer given to the
  // plan refers to an entry of that set. It stays null if no entry has the name.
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

QzvSt CPtSystem::reloadPlansPrepare() {
  // Lent plans were handed over at Hold with nothing queued, and no plan can be
  // queued until they come back: the cycle's primitive and sequence are not ours to read.
  const bool lent = plansLent();
  if (!lent && (m_curPt == nullptr || m_curPt->getPtName() != k_holdPt)) {
    return _QZV_ERROR(QZV_FAULT, "can only reload plan when system is at HOLD primitive");
  }
  // Everything that points at a plan is cleared before m_plans destroys the plans: the assignment,
  // the queue entries and m_planList. Destroying them first would leave dangling pointers behind.
  m_assignedPlan = nullptr;
  if (!lent) {
    for (const auto& plan : m_plans) {
      // Takes out the plans and keeps the order of the rest: a queue of primitive A, plan P and
      // primitive B becomes A, B.
      m_ptSeq.erase(std::remove(m_ptSeq.begin(), m_ptSeq.end(), plan.get()), m_ptSeq.end());
    }
  }
  m_planList.clear();
  m_plans.clear();
  return QZV_OK;
}

QzvSt CPtSystem::reloadPlans() {
  if (const QzvSt st = reloadPlansPrepare(); st != QZV_OK) return st;  // releases the plans
  // The old plans are gone by now. QZV_OK does not mean that each plan was loaded, since
  // loadPlans() only reports those it has to leave out.
  const QzvSt st = loadPlans();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::setAssignedPlan(const std::string& name) {
  CPrimitiveBase* pt = getPrimitive(name);
  if (pt == nullptr || !isPlanPt(pt)) return _QZV_ERROR(QZV_FAULT, "Plan [{:s}] does not exist", name);
  auto* plan = dynamic_cast<CPrimitiveRootPlan*>(pt);
  if (plan == nullptr) _QzvAssertHandler("plan != nullptr", __FILE__, __func__, __LINE__);
  // Loads the trajectories again and returns the plan to its default start, which also discards a
  // pause. The assignment is made only on success, so after a failure the previously assigned plan
  // stays in place.
  const QzvSt st = plan->preprocessInfo();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_assignedPlan = plan;
  _QZV_INFO("assigned the plan [{:s}]", name);
  return QZV_OK;
}

QzvSt CPtSystem::assignPreparedPlan(CPrimitiveRootPlan* plan) {
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Loads nothing itself: it relies on the preparation made by loadPlans() or setAssignedPlan()
  // and only rearms the plan, so it avoids the trajectory loading that setAssignedPlan() does.
  if (!plan->isPrepared()) {
    return _QZV_ERROR(QZV_FAULT, "plan [{:s}] is not prepared: its trajectories could not be loaded; reload the plans",
                      plan->getPlanName());
  }
  const QzvSt st = plan->rearm();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_assignedPlan = plan;
  return QZV_OK;
}

QzvSt CPtSystem::setAssignedPlanByIndex(std::uint32_t index) {
  // The index is the position in load order, counted from 0, and plans that could not be created
  // take no position. With 3 plans loaded, 0 to 2 are valid and 3 is refused.
  if (index >= m_planList.size()) {
    return _QZV_ERROR(QZV_FAULT, "plan index {:d} is out of range: {:d} plans are loaded", index,
                      m_planList.size());
  }
  const CPrimitivePlan* plan = m_planList[index];
  if (!isPlanPt(plan)) return _QZV_ERROR(QZV_FAULT, "plan [{:s}] does not exist", plan->getPlanName());
  const std::string name = plan->getPlanName();
  const QzvSt st = setAssignedPlan(name);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::resetAssignedPlan() {
  m_assignedPlan = nullptr;
  return QZV_OK;
}

QzvSt CPtSystem::addToPrimitiveSeq(const std::string& name) {
  CPrimitiveBase* pt = getPrimitive(name);
  if (pt == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive/plan [{:s}] doesnot exist", name);
  // Marking the current primitive terminated is what makes sequenceStep() move on. The new entry
  // goes to the back, so anything queued earlier still runs before it.
  if (m_curPt != nullptr) m_curPt->m_terminated = true;
  m_ptSeq.push_back(pt);
  _QZV_INFO("[PT ADD] - {:s}", name);
  return QZV_OK;
}

QzvSt CPtSystem::switchToPlan(const std::string& name, int tcpIndex) {
  // If the plan is already running the call succeeds without doing anything, and the TCP index is
  // not applied either.
  if (isPlanPt(m_curPt) && nameOf(m_curPt) == name) return QZV_OK;
  // The TCP is selected before queuing, so if that fails the queue and the current primitive are
  // left as they were.
  QzvSt st = setToolTcpIndex(tcpIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = addToPrimitiveSeq(name)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::setStartNode(std::string_view path) {
  CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "didn't assign the plan yet.");
  // The path is only stored here. Whether it names an existing node shows when the plan is
  // entered, and a wrong path makes that enter() fail.
  const QzvSt st = plan->setStartPtPath(path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::pausePlan() {
  // With no plan running there is nothing to pause, and that counts as success.
  if (m_curPt == nullptr || !isPlanPt(m_curPt)) return QZV_OK;
  CPrimitiveRootPlan* plan = m_assignedPlan.load();
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "didn't assign the plan yet.");
  if (plan != m_curPt) return _QZV_ERROR(QZV_FAULT, "can only pause the plan when the assigned plan is executing.");
  const QzvSt st = plan->pause();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set only after pause() has saved the active path. sequenceStep() then leaves the plan, and
  // since its pause flag is set, the next enter() resumes at the saved node.
  m_curPt->m_terminated = true;
  return QZV_OK;
}

bool CPtSystem::queryPlanName(const std::string& name, bool& isPrimitive) const {
  for (const auto& owned : m_ptList) {
    if (owned->getPtName() == name) {
      isPrimitive = true;
      return true;
    }
  }
  // Plan names are read from the list guarded by the mutex and not from m_plans, which a reload
  // may be replacing. Only system plans are found this way; for a name that is not found,
  // isPrimitive is left unchanged.
  std::lock_guard<std::mutex> lock(m_namesMutex);
  if (std::find(m_sysPlanNameList.begin(), m_sysPlanNameList.end(), name) != m_sysPlanNameList.end()) {
    isPrimitive = false;
    return true;
  }
  return false;
}

QzvSt CPtSystem::setToolTcpIndex(int index) {
  // Zero or a negative index means that the current TCP is kept, so callers without a preference
  // can pass 0.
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
  const QzvSt st = m_planLog.end();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Plan log records
// ---------------------------------------------------------------------------

QzvSt CPtSystem::logPlanHeadData() {
  if (!isPlanPt(m_curPt)) return _QZV_ERROR(QZV_FAULT);
  auto* plan = dynamic_cast<CPrimitiveRootPlan*>(m_curPt);
  if (plan == nullptr) _QzvAssertHandler("plan != nullptr", __FILE__, __func__, __LINE__);
  const QzvSt st = m_planLog.head(*plan, *m_controller);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::logPlanBodyData(const QzvStateSet& states, const QzvCmdSet& cmds) {
  auto* plan = isPlanPt(m_curPt) ? dynamic_cast<CPrimitivePlan*>(m_curPt) : nullptr;
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The cycle only marks the node path stale, so it is rebuilt here before it is written. During
  // logging this happens once per log interval, not in each cycle.
  if (const QzvSt pathSt = refreshNodePathInfo(); pathSt != QZV_OK) return _QZV_ERROR(pathSt);
  const QzvSt st = m_planLog.body(states, cmds, *m_controller, *plan, m_curNodePath);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// External control (PtExternalControl does the work)
// ---------------------------------------------------------------------------

QzvSt CPtSystem::switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex) {
  return m_external.switchToPrimitive(out, cmd, tcpIndex);
}

QzvSt CPtSystem::applyPendingPtCmds(QzvCmdSet* cmds) { return m_external.applyPendingPtCmds(cmds); }

zarnik::ControlMode CPtSystem::getCurExternalCtrlMode(zarnik::ControlMode requested) const {
  return m_external.getCurExternalCtrlMode(requested);
}

QzvSt CPtSystem::enterExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds) {
  (void)states;
  // Reached from transit() while the external interface is enabled, so the gripper control is
  // entered again at each change of primitive, with the dynamics that are current then.
  const QzvSt st = m_gripper.enter(m_controller->getDynamics(), cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPtSystem::executeExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds) {
  const QzvSt st = m_gripper.execute(states.m_externalIn, cmds.m_toolCmd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
