/*
 * Builds a plan as a graph of nodes and transitions and runs it one control cycle at a time.
 * initPlan creates the nodes and sub-plans, publishes their parameter sets in the shared pool
 * m_pool, then wires assignments, transitions and device commands. At run time enter starts the
 * first node, execute forwards the cycle to the current node m_curPt, and checkTermination decides
 * whether transit moves on, repeats the run or ends the plan. Sub-plans are nodes of the same
 * class, so these calls nest. The time log is filled as nodes are left and is printed by a
 * task-pool job.
 */
#include "CPrimitivePlan.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <atomic>

#include "CPrimitiveStop.h"
#include "PrimitiveFactory.h"
#include "PtTimeText.h"
#include "QzvBusyHold.h"
#include "QzvCyclicReporter.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {

// Stands in for the object pool when the state set has none. It is a static object, so a
// transition initialised with it can keep the reference for the life of the program.
const QzvObjPool& emptyObjPool() {
  static const QzvObjPool s_pool;
  return s_pool;
}

// Compares the type name that the constructor sets; false for null. Callers test this before
// asPlan, which reports a mismatch instead of returning quietly.
bool isPlanNode(const CPrimitiveBase* p) { return p != nullptr && p->getTypeName() == k_planPtType; }

// Null input also ends in the assert handler, because dynamic_cast of a null pointer yields null.
CPrimitivePlan* asPlan(CPrimitiveBase* p) {
  auto* plan = dynamic_cast<CPrimitivePlan*>(p);
  if (plan == nullptr) _QzvAssertHandler("p != nullptr", __FILE__, __func__, __LINE__);
  return plan;
}
const CPrimitivePlan* asPlan(const CPrimitiveBase* p) {
  auto* plan = dynamic_cast<const CPrimitivePlan*>(p);
  if (plan == nullptr) _QzvAssertHandler("p != nullptr", __FILE__, __func__, __LINE__);
  return plan;
}

}  // namespace

// What the print job of a finished run reads. The job holds it by a shared
// pointer, so it may run after the plan is reloaded or gone. `busy` says who
// owns the entries: set by the cycle when it fills them for a job, cleared when
// that job is destroyed, printed or dropped by the pool (or refused). A run that
// ends while a print is pending is dropped and counted (the next print says how
// many); the cycle never waits for the printer.
struct CPrimitivePlan::TimeLogPrint {
  std::atomic<bool> busy{false};  // filled, not printed yet
  // Counted up by schedulePrintTimeLog while a print is pending; read and set back to zero by the
  // print job.
  std::atomic<std::uint64_t> dropped{0};
  std::string planName;                // fixed at load
  // Copies of the names, since the nodes may be deleted before the job runs. The order is that of
  // m_nodes, so TimeLogEntry::node indexes both.
  std::vector<std::string> nodeNames;  // by node index, fixed at load
  // Oldest entry first, already unrolled from the plan's ring.
  std::vector<TimeLogEntry> entries;   // capacity k_maxTimeLogEntries
  // The plan's own running time in seconds, not a sum of the entries.
  double total = 0.0;
};

// isPlanNode recognises sub-plans by this type name. A plan made here has no nodes yet and can be
// entered only after initPlan.
CPrimitivePlan::CPrimitivePlan() { m_typeName = k_planPtType; }

CPrimitivePlan::~CPrimitivePlan() { (void)deleteAll(); }  // always QZV_OK

const std::string& CPrimitivePlan::getPlanName() const {
  static const std::string s_none;
  return m_planParams != nullptr ? m_planParams->m_planName : s_none;
}

// Refuses the usual entry point of a primitive, as a plan needs its PlanParams, the state set and
// the global variables too. createNode calls init on what the factory makes, so a plan listed
// among the plain nodes stops the build here; sub-plans come through createSubPlan instead.
QzvSt CPrimitivePlan::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  return _QZV_ERROR(QZV_FAULT, "please use initPlan() instead");
}

// Frees the nodes and transitions, which the plan owns through raw pointers, and puts the run
// state back to that of an unbuilt plan. Parameters and states are only borrowed, so their
// pointers are just cleared. m_timeLogPrint is left alone: a pending job shares it.
QzvSt CPrimitivePlan::deleteAll() {
  // Nodes refer to the transitions they own as outgoing ones; drop both together.
  for (CPrimitiveBase*& n : m_nodes) {
    delete n;
    n = nullptr;
  }
  m_nodes.clear();
  for (NodeTransition*& t : m_transitionList) {
    delete t;
    t = nullptr;
  }
  m_transitionList.clear();
  // The pool holds addresses of parameter sets inside the nodes just deleted, so these maps must
  // be emptied along with them.
  m_pool.m_ptInputParams.clear();
  m_pool.m_ptOutputParams.clear();
  m_pool.m_ptStateParams.clear();
  m_pool.m_subPlanVariables.clear();
  // -1 marks a plan that has not been entered; enter sets the counter to 0.
  m_repeatCounter = -1;
  m_repeatTimes = 1;
  m_timeLogSize = 0;
  m_planParams = nullptr;
  m_startTransition = nullptr;
  m_curPt = nullptr;
  m_startNodeOverride = nullptr;
  m_stateSet = nullptr;
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

QzvSt CPrimitivePlan::initPlan(const PtParamsSet& ptParams, const PlanParams* plan, const QzvStateSet* states,
                               ParamSet* globalVars, CMultiTaskController* controller, QzvLEDController* led) {
  // The state set, controller, LED controller and parameter sets are kept as pointers, so they
  // must outlive the plan or its next deleteAll. A failure part-way leaves what was already
  // created in m_nodes and m_transitionList, where deleteAll frees it.
  if (states == nullptr) return _QZV_ERROR(QZV_FAULT, "state set is NULL");
  m_stateSet = states;
  if (controller == nullptr) return _QZV_ERROR(QZV_FAULT, "controller pointer is NULL");
  m_controller = controller;
  if (led == nullptr) return _QZV_ERROR(QZV_FAULT, "LED controller pointer is NULL");
  m_ledController = led;
  if (globalVars == nullptr) return _QZV_ERROR(QZV_FAULT, "global variable is null");
  m_pool.m_globalVariables = globalVars;

  // These five are required because their pointers go into the pool below. The object pool may be
  // absent; createTransition then uses an empty one.
  if (states->m_aiStates == nullptr || states->m_uiStates == nullptr || states->m_sysStates == nullptr ||
      states->m_gpioStates == nullptr || states->m_toolStates == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  // The pool points at this object's own members, which ties it to the address of the plan: a
  // built plan must not be copied or moved.
  m_pool.m_planInputParams = &m_inputParams;
  m_pool.m_planOutputParams = &m_outputParams;
  m_pool.m_planStateParams = &m_stateParams;
  m_pool.m_planVariables = &m_planVars;
  m_pool.m_sysStates = states->m_sysStates;
  m_pool.m_uiStates = states->m_uiStates;
  m_pool.m_gpioStates = states->m_gpioStates;
  m_pool.m_aiStates = states->m_aiStates;
  m_pool.m_toolStates = states->m_toolStates;
  m_pool.m_coordinates = &ptParams.m_userCoords;
  m_pool.m_workpieceCoords = &ptParams.m_workCoords;
  // Kept for the whole run, not just for building: enter reads the tool names from it, and
  // reloadVariables the variables' initial values.
  m_planParams = plan;
  if (plan == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the plan parameters");

  m_nodeName = plan->m_planNodeConfig.m_nodeName;
  m_ptName = plan->m_planNodeConfig.m_ptName;
  const PtConfigParams* ownCfg = ptParams.getPtCfg(m_ptName);
  if (ownCfg == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "cannot find the primitive [{:s}] in plan [{:s}]", m_ptName, plan->m_planName);
  }
  QzvSt st = initNode(*ownCfg);
  if (st != QZV_OK) return _QZV_ERROR(st);

  // Nodes and sub-plans are created before anything refers to them. createNode enters each one's
  // parameter sets in the pool by name, so the assignments and transitions set up further down
  // find the pool complete.
  for (const NodeConfig& node : plan->m_nodeConfigs) {
    const PtConfigParams* cfg = ptParams.getPtCfg(node.m_ptName);
    if (cfg == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "cannot find the primitive [{:s}] in plan [{:s}]", node.m_ptName,
                        plan->m_planName);
    }
    if (createNode(*cfg, node, &ptParams) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to create the primitive [{:s}] in plan [{:s}]", node.m_ptName,
                        plan->m_planName);
    }
  }
  for (const PlanParams& child : plan->m_childPlans) {
    if ((st = createSubPlan(ptParams, &child, globalVars, controller, led)) != QZV_OK) return _QZV_ERROR(st);
  }
  // The plan's variables must exist before the parameter assignments are initialised, since the
  // pool offers them as m_planVariables.
  if ((st = initPlanVariables()) != QZV_OK) return _QZV_ERROR(st);

  for (CPrimitiveBase* node : m_nodes) {
    if (isPlanNode(node)) {
      // A sub-plan's assignments stand in its own plan configuration, a plain node's in the node
      // list of this plan, hence the two lookups.
      const PlanParams* sub = plan->getSubPlanParams(node->m_nodeName);
      if (sub == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the params for sub-plan node [{}]", node->m_nodeName);
      st = node->initParamAssignment(sub->m_planNodeConfig.m_paramAssignments);
    } else {
      const NodeConfig* config = plan->getNodeParams(node->m_nodeName);
      if (config == nullptr) _QzvAssertHandler("config != nullptr", __FILE__, __func__, __LINE__);
      st = node->initParamAssignment(config->m_paramAssignments);
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // Needs the finished node list, because createTransition attaches each transition to its start
  // node. The end node is looked up by name when the transition is followed.
  for (const auto& t : plan->m_transitConfigs) {
    if ((st = createTransition(t.get())) != QZV_OK) return _QZV_ERROR(st);
  }
  m_startTransition = nullptr;
  // The first transition that leaves the start marker begins each run; the search stops there, so
  // the order in the configuration decides if there are several.
  for (NodeTransition* t : m_transitionList) {
    if (t->config()->m_startNodeName == k_startNodeName) {
      m_startTransition = t;
      break;
    }
  }
  if (m_startTransition == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the start node transition");
  if ((st = configureToolCommands()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureGPIOCommands()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureAICommands()) != QZV_OK) return _QZV_ERROR(st);
  m_startNodeOverride = nullptr;
  // The time log's storage and the names its print job needs, made now.
  m_timeLog.assign(k_maxTimeLogEntries, TimeLogEntry{});
  m_timeLogHead = 0;
  m_timeLogSize = 0;
  // A new object for each build: a print job still pending from an earlier build keeps the old
  // one, with the names and entries that belong to it.
  auto print = std::make_shared<TimeLogPrint>();
  print->planName = plan->m_planName;
  print->nodeNames.reserve(m_nodes.size());
  for (const CPrimitiveBase* node : m_nodes) print->nodeNames.push_back(node->m_nodeName);
  // Reserved to the same count as the ring, so copying a full ring in schedulePrintTimeLog stays
  // within this storage.
  print->entries.reserve(k_maxTimeLogEntries);
  m_timeLogPrint = std::move(print);
  m_initialized = true;
  return QZV_OK;
}

// Makes one plain node through the factory. The unique_ptr owns it until the last step, so an
// error on the way deletes it and leaves neither the pool nor m_nodes with a trace of it.
QzvSt CPrimitivePlan::createNode(const PtConfigParams& cfg, const NodeConfig& node, const PtParamsSet* ptParams) {
  if (m_controller == nullptr) return _QZV_ERROR(QZV_FAULT, "controller is not initialized yet");
  if (m_ledController == nullptr) return _QZV_ERROR(QZV_FAULT, "LED controller is not initialized yet");
  // Names are the keys of the pool's maps and of getNode, so a second node of the same name would
  // replace the first one's entries in the pool.
  if (getNode(node.m_nodeName) != nullptr) {
    return _QZV_ERROR(QZV_FAULT, "node [{:s}] already existed. please rename the node", node.m_nodeName);
  }
  std::unique_ptr<CPrimitiveBase> pt = PrimitiveFactory::getInstance().createPrimitive(node.m_ptName);
  if (!pt) return _QZV_ERROR(QZV_FAULT, "cannot create primitive name {:s}", node.m_ptName);
  pt->setParamPool(&m_pool);
  QzvSt st = pt->init(cfg, m_controller, m_ledController);
  if (st != QZV_OK) return _QZV_ERROR(st);
  pt->m_nodeName = node.m_nodeName;
  pt->m_switchTcp = node.m_switchTcp;
  pt->m_switchTcpToolName = node.m_toolName;
  pt->m_switchTcpIndex = node.m_tcpIndex;
  // This type is also handed the complete parameter set, beyond its own configuration; without one
  // the node cannot be built.
  if (node.m_ptType == "SEMANTICPLANNING") {
    if (ptParams == nullptr || pt->setPrimitiveParameterSet(*ptParams) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "Unable to pass primitive parameter set to semantic planning primitive.");
    }
  }
  // The pool stores addresses, valid as long as the node lives; deleteAll drops both together.
  m_pool.m_ptInputParams[pt->m_nodeName] = &pt->m_inputParams;
  m_pool.m_ptOutputParams[pt->m_nodeName] = &pt->m_outputParams;
  m_pool.m_ptStateParams[pt->m_nodeName] = &pt->m_stateParams;
  m_nodes.push_back(pt.release());
  return QZV_OK;
}

// Builds a child plan and adds it as a node. The child is given this plan's pool as its parameter
// pool, just as a plain node is, while its initPlan fills a pool of its own for its nodes. The
// recursion follows the nesting of m_childPlans.
QzvSt CPrimitivePlan::createSubPlan(const PtParamsSet& ptParams, const PlanParams* child, ParamSet* globalVars,
                                    CMultiTaskController* controller, QzvLEDController* led) {
  auto sub = std::make_unique<CPrimitivePlan>();
  sub->setParamPool(&m_pool);
  const QzvSt st = sub->initPlan(ptParams, child, m_stateSet, globalVars, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pool.m_ptInputParams[sub->m_nodeName] = &sub->m_inputParams;
  m_pool.m_ptOutputParams[sub->m_nodeName] = &sub->m_outputParams;
  m_pool.m_ptStateParams[sub->m_nodeName] = &sub->m_stateParams;
  // Beyond the three sets a plain node publishes, a sub-plan's variables are made reachable by its
  // node name.
  m_pool.m_subPlanVariables[sub->m_nodeName] = &sub->m_planVars;
  m_nodes.push_back(sub.release());
  return QZV_OK;
}

QzvSt CPrimitivePlan::createTransition(const NodeTransitConfig* cfg) {
  if (cfg == nullptr) return _QZV_ERROR(QZV_FAULT);
  auto t = std::make_unique<NodeTransition>();
  const QzvObjPool& objPool = (m_stateSet && m_stateSet->m_objPool) ? *m_stateSet->m_objPool : emptyObjPool();
  const QzvSt st = t->init(cfg, objPool, &m_pool);
  if (st != QZV_OK) return _QZV_ERROR(st);
  NodeTransition* raw = t.release();
  // The list owns the transition from here on, so it is freed by deleteAll even if attaching it
  // below fails. The start node gets only a pointer.
  m_transitionList.push_back(raw);
  // The start marker is no real node: this transition stays in the list alone, where initPlan
  // picks it up as m_startTransition.
  if (cfg->m_startNodeName == k_startNodeName) return QZV_OK;
  CPrimitiveBase* from = getNode(cfg->m_startNodeName);
  if (from == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the node [{:s}]", cfg->m_startNodeName);
  if (from->addTransition(raw) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// Attaches each tool command to the node it names. A plan without tool names or without tool
// commands has nothing to attach and succeeds.
QzvSt CPrimitivePlan::configureToolCommands() {
  if (m_planParams == nullptr) return _QZV_ERROR(QZV_FAULT, "Plan parameter has not been initialized yet");
  if (m_planParams->m_toolNames.empty() || m_planParams->m_toolCmdConfigs.empty()) return QZV_OK;
  for (const auto& c : m_planParams->m_toolCmdConfigs) {
    // A command may name the plan itself; it is then attached to this object, as getNode searches
    // only the nodes below it.
    CPrimitiveBase* target = c->m_nodeName == m_nodeName ? this : getNode(c->m_nodeName);
    if (target == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "cannot find the node [{:s}] in the plan [{:s}]", c->m_nodeName, m_nodeName);
    }
    if (target->addToolCommand(c.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// Works as configureToolCommands does, with no condition on tool names; an empty list succeeds.
// The nodes receive pointers to configurations that belong to m_planParams.
QzvSt CPrimitivePlan::configureGPIOCommands() {
  if (m_planParams == nullptr) return _QZV_ERROR(QZV_FAULT, "Plan parameter has not been initialized yet");
  for (const auto& c : m_planParams->m_gpioCmdConfigs) {
    CPrimitiveBase* target = c->m_nodeName == m_nodeName ? this : getNode(c->m_nodeName);
    if (target == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "cannot find the node [{:s}] in the plan [{:s}]", c->m_nodeName, m_nodeName);
    }
    if (target->addGPIOCommand(c.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

// The same attachment for the AI commands, to a node or to the plan itself.
QzvSt CPrimitivePlan::configureAICommands() {
  if (m_planParams == nullptr) return _QZV_ERROR(QZV_FAULT, "Plan parameter has not been initialized yet");
  for (const auto& c : m_planParams->m_aiCmdConfigs) {
    CPrimitiveBase* target = c->m_nodeName == m_nodeName ? this : getNode(c->m_nodeName);
    if (target == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "cannot find the node [{:s}] in the plan [{:s}]", c->m_nodeName, m_nodeName);
    }
    if (target->addAICommand(c.get()) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  return QZV_OK;
}

QzvSt CPrimitivePlan::initPlanVariables() {
  if (m_planParams == nullptr) return _QZV_ERROR(QZV_FAULT, "Plan parameter has not been initialized yet");
  // A plan without nodes is refused here, which makes initPlan fail for an empty plan.
  if (m_nodes.empty()) return _QZV_ERROR(QZV_FAULT, "primitives has not been setup yet");
  const QzvSt st = m_planVars.createParamsSet(m_planParams->m_varConfigs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Puts the variables back to their configured values, here and in the sub-plans. Values written
// during an earlier run are lost.
QzvSt CPrimitivePlan::reloadVariables() {
  // Marks all as empty first, so a variable without a configured value ends up with no data rather
  // than its value from the last run.
  for (ParamBase* p : m_planVars.params()) p->m_hasData = false;
  if (m_planParams != nullptr) {
    for (const ParamConfig& c : m_planParams->m_varConfigs) {
      if (!c.m_data || !c.m_data->m_hasData) continue;
      ParamBase* p = m_planVars.getParams(c.m_name);
      if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", c.m_name);
      if (p->setData(c.m_data.get()) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", c.m_name);
      }
    }
  }
  for (CPrimitiveBase* n : m_nodes) {
    if (!isPlanNode(n)) continue;
    const QzvSt st = asPlan(n)->reloadVariables();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

QzvSt CPrimitivePlan::resetCtrl() { return QZV_OK; }

// Stops at the first node that fails; nodes after it are not preloaded.
QzvSt CPrimitivePlan::preloadTraj() {
  for (CPrimitiveBase* n : m_nodes) {
    const QzvSt st = n->preloadTraj();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Takes the number of runs from the input parameter repeatTimes. A plan without that parameter
// keeps its present count, which is 1 after deleteAll.
QzvSt CPrimitivePlan::updateInputParams() {
  const ParamBase* p = m_inputParams.find("repeatTimes");
  if (p == nullptr) return QZV_OK;
  std::int32_t v = 1;
  if (p->getData(&v) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", "repeatTimes");
  m_repeatTimes = v;
  return QZV_OK;
}

QzvSt CPrimitivePlan::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = updateCommonStateParams(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The state named loopCounter shows m_repeatCounter, the finished runs since enter. The member
  // m_loopCounter is something else: the number of times the node was entered, counted by
  // transitToNextNode.
  if (m_stateParams.find("loopCounter") != nullptr) {
    const std::int32_t counter = m_repeatCounter;
    if ((st = setStateData("loopCounter", &counter)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitivePlan::resetCounter() {
  m_loopCounter = 0;
  for (CPrimitiveBase* n : m_nodes) (void)n->resetCounter();  // always QZV_OK
  return QZV_OK;
}

// Starts the plan: checks its tools, resets the repeat counter and the time log, then enters the
// first node within the same call. The log is cleared here and not per run, so it covers all
// repeats of one entry.
QzvSt CPrimitivePlan::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_planParams == nullptr) return _QZV_ERROR(QZV_FAULT, "plan parameters is NULL");
  _QZV_INFO("Enter the plan - {:s}", m_planParams->m_planName);
  const QzvRobotData* robot = m_controller ? m_controller->getRobotData() : nullptr;
  // Checked before anything is changed, so a refused plan keeps its former run state. Without
  // robot data each listed tool counts as unknown; a plan that lists none passes.
  for (const std::string& tool : m_planParams->m_toolNames) {
    bool known = false;
    if (robot != nullptr) {
      for (const QzvDeviceParams& d : robot->tools) known = known || d.m_toolName == tool;
    }
    if (!known) {
      return _QZV_ERROR_UI(QZV_FAULT, "The tool [{:s}] in plan [{:s}] is not specified in robot configuration.", tool,
                           m_planParams->m_planName);
    }
  }
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_repeatCounter = 0;
  m_timeLogHead = 0;
  m_timeLogSize = 0;
  // Runs after the counter was set to 0, so that the published state does not still show the count
  // of the previous entry.
  if ((st = updateStateParams(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  m_curPt = nullptr;
  if (m_startTransition == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the start node transition");
  // A start node chosen by configureStartNodeTrace replaces the start transition, which is then
  // not executed. It is cleared before use and so applies to the first run only; repeats begin at
  // the normal start node.
  if (m_startNodeOverride != nullptr) {
    CPrimitiveBase* next = m_startNodeOverride;
    m_startNodeOverride = nullptr;
    if ((st = transitToNextNode(states, next, cmds)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if ((st = startRun(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Begins one run at the start transition. Used by enter and by transit for each repeat.
QzvSt CPrimitivePlan::startRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = m_startTransition->execute();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string& endName = m_startTransition->config()->m_endNodeName;
  CPrimitiveBase* next = getNode(endName);
  if (next == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "cannot find the node {:s}", endName);
  if ((st = transitToNextNode(states, next, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Makes next the current node and enters it. The steps before enter prepare what it relies on:
// parameter assignments, the tool setting and the velocity scale. Leaving the old node is the
// caller's task, as transit does. If a step fails, m_curPt already names the new node.
QzvSt CPrimitivePlan::transitToNextNode(const QzvStateSet& states, CPrimitiveBase* next, QzvCmdSet* cmds) {
  if (next == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (m_curPt != nullptr) {
    _QZV_INFO("[PT_TRANSITION] - from {} to {}", m_curPt->m_nodeName, next->m_nodeName);
    if (next->getPtName() == k_stopPt) {
      // The stop primitive slows the robot in the manner of the node being left, so that node's
      // deceleration primitive must be fetched while m_curPt still refers to it. Null selects the
      // default deceleration.
      auto* stop = dynamic_cast<CPrimitiveStop*>(next);
      CPrimitiveBase* decel = m_curPt->getDecelPt();
      if (decel != nullptr) {
        _QZV_INFO("[PT_STOP] Entering {:s}'s deceleration mode", decel->getPtName());
      } else {
        _QZV_INFO("[PT_STOP] Entering default deceleration mode");
      }
      if (stop != nullptr) stop->setDecelPt(decel);
    }
  } else {
    _QZV_INFO("[PT_TRANSITION] - from NULL to {}", next->m_nodeName);
  }
  m_curPt = next;
  QzvSt st = next->executeParameterAssignment();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (next->m_switchTcp) {
    if ((st = m_controller->setToolSetting(next->m_switchTcpToolName, next->m_switchTcpIndex)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  next->handVelocityScale(velocityScale());
  // Counts entries of the node, first and repeated alike, until resetCounter clears it.
  next->m_loopCounter += 1;
  {
    const CyclicReporterScope reporter(next);  // limited apart from other nodes' reports
    if ((st = next->enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitivePlan::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A finished plan may still be called; its current node has already been exited by transit and
  // must not be executed again.
  if (m_terminated) return QZV_OK;
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_curPt->handVelocityScale(velocityScale());
  const CyclicReporterScope reporter(m_curPt);
  const QzvSt st = m_curPt->execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Writes the device commands attached to one node, with this plan's pool for the values they refer
// to. Tool commands are skipped when there is no tool command set.
QzvSt CPrimitivePlan::evaluateCommands(const CPrimitiveBase& node, const QzvStateSet& states, QzvCmdSet* cmds) const {
  QzvSt st = QZV_OK;
  if (cmds->m_toolCmd != nullptr && (st = node.getPtToolCmds(states, m_pool, cmds->m_toolCmd)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = node.getPtGPIOCmds(states, m_pool, cmds->m_gpioCmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = node.getPtAICmds(states, m_pool, cmds->m_aiCmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Follows execute in the cycle. The current node's termination comes first, then its transition
// conditions, then its commands, and only then a possible move: the node being left thus still has
// its commands evaluated in its last cycle.
QzvSt CPrimitivePlan::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (!m_terminated && m_curPt != nullptr) {
    {
      const CyclicReporterScope reporter(m_curPt);
      if ((st = m_curPt->checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    }
    if ((st = m_curPt->checkTransitionConditions(m_pool)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = evaluateCommands(*m_curPt, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    if (m_curPt->m_terminated) {
      bool go = true;
      // In stepping mode a terminated node stays current until the user steps, and without user
      // input it waits. Its conditions and commands go on being evaluated in each cycle of the
      // wait.
      if (isSteppingModeEffective(states)) {
        go = states.m_userInput != nullptr && states.m_userInput->motion_bar.is_stepping;
      }
      if (go && (st = transit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  // A sub-plan's own commands are evaluated by its parent, for which it is the current node. The
  // root plan has no parent and does it for itself.
  if (m_nodeName == k_rootNodeName && (st = evaluateCommands(*this, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Records the running time of a node just left, in a ring of fixed size that keeps the newest
// entries. For a ring of 4 that is full with head 0, the head moves to 1 and the size drops to 3;
// the new entry goes to (1 + 3) % 4 = 0, the slot of the oldest, and the size is 4 again.
void CPrimitivePlan::appendTimeLog(const CPrimitiveBase& node) {
  if (m_timeLog.empty()) return;  // not built by initPlan
  // The position in m_nodes is stored rather than the name, so nothing is allocated; a node that
  // is not in this plan is not logged.
  const auto at = std::find(m_nodes.begin(), m_nodes.end(), &node);
  if (at == m_nodes.end()) return;
  if (m_timeLogSize == m_timeLog.size()) {  // full: the oldest goes
    m_timeLogHead = (m_timeLogHead + 1) % m_timeLog.size();
    --m_timeLogSize;
  }
  TimeLogEntry& e = m_timeLog[(m_timeLogHead + m_timeLogSize) % m_timeLog.size()];
  e.node = static_cast<std::uint32_t>(at - m_nodes.begin());
  e.time = node.getTime();
  ++m_timeLogSize;
}

// Returns the entries from oldest to newest with their names looked up. It allocates, unlike the
// recording itself.
std::vector<std::pair<std::string, double>> CPrimitivePlan::getTimeLog() const {
  std::vector<std::pair<std::string, double>> log;
  log.reserve(m_timeLogSize);
  for (std::size_t i = 0; i < m_timeLogSize; ++i) {
    const TimeLogEntry& e = m_timeLog[(m_timeLogHead + i) % m_timeLog.size()];
    log.emplace_back(e.node < m_nodes.size() ? m_nodes[e.node]->m_nodeName : std::string(), e.time);
  }
  return log;
}

// Leaves the terminated current node. With a fired transition it goes to that transition's end
// node; without one the run is over, and the plan either starts again or terminates.
QzvSt CPrimitivePlan::transit(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (m_curPt->m_firedTransition != nullptr) {
    NodeTransition* fired = m_curPt->m_firedTransition;
    const std::string& endName = fired->config()->m_endNodeName;
    CPrimitiveBase* target = getNode(endName);
    // Looked up before the exit, so a missing target is reported while the current node has not
    // been left.
    if (target == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "cannot find the node {:s}", endName);
    {
      const CyclicReporterScope reporter(m_curPt);
      // When the target is the stop primitive the node is left by exitToDecel, which pairs with
      // the deceleration primitive that transitToNextNode hands to the stop.
      st = target->getPtName() == k_stopPt ? m_curPt->exitToDecel(states, cmds) : m_curPt->exit(states, cmds);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    appendTimeLog(*m_curPt);
    // The order is exit, log, transition, enter: the transition's own actions run between the two
    // nodes, before the target's parameters are assigned.
    if ((st = fired->execute()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = transitToNextNode(states, target, cmds)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  {
    const CyclicReporterScope reporter(m_curPt);
    if ((st = m_curPt->exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  appendTimeLog(*m_curPt);
  // One run is finished. With repeatTimes 2 the counter goes 0 to 1, and 1 >= 2 is false, so the
  // plan restarts; after the second run 2 >= 2 ends it. As the test follows the run, a value of 0
  // or less still gives one run.
  m_repeatCounter += 1;
  // Tells the user about a run that ended at a node with outgoing transitions of which none fired.
  // An end node, or one without transitions, is a normal end and gives no message.
  if (m_curPt->getTypeName() != k_endPtType && !m_curPt->m_transitions.empty()) {
    _QZV_INFO_UI("The node {} is terminated without triggering any existing transition.", m_curPt->m_nodeName);
  }
  if (m_repeatCounter >= m_repeatTimes) {
    m_terminated = true;
    return QZV_OK;
  }
  // Publishes the new run count before the first node is entered again, whose parameter
  // assignments run after this.
  if ((st = updateStateParams(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = startRun(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Hands the finished time log to a low-cost print job so that the cycle does no formatting. The
// busy flag guards the entries: whoever sets it may fill them, and the job's hold clears it when
// the job is destroyed.
QzvSt CPrimitivePlan::schedulePrintTimeLog() const {
  if (m_timeLogPrint == nullptr) return QZV_OK;  // not built by initPlan: nothing was logged
  TimeLogPrint& print = *m_timeLogPrint;
  // The job gets its own copy (into storage made at load): the plan may run
  // again, be changed or be deleted before the job runs.
  if (print.busy.exchange(true, std::memory_order_acquire)) {
    print.dropped.fetch_add(1, std::memory_order_relaxed);
    return QZV_OK;  // the previous log is still being printed: this one is dropped
  }
  // clear keeps the capacity reserved at load, so the copy below allocates nothing.
  print.entries.clear();
  for (std::size_t i = 0; i < m_timeLogSize; ++i) print.entries.push_back(m_timeLog[(m_timeLogHead + i) % m_timeLog.size()]);
  print.total = m_ptTime;
  // Copying the pointer only counts a reference; a refused job gives the print back as it goes.
  auto job = [hold = SharedBusyHold<TimeLogPrint>(m_timeLogPrint)]() -> QzvSt {
    const TimeLogPrint& p = *hold;
    _QZV_INFO("");
    _QZV_INFO("");
    _QZV_INFO("====== Plan [{:s}] Time Log =====", p.planName);
    for (const TimeLogEntry& e : p.entries) {
      const std::string_view name = e.node < p.nodeNames.size() ? std::string_view(p.nodeNames[e.node])
                                                                : std::string_view();
      _QZV_INFO("node [{}] time : {:f} [s] ", name, e.time);
    }
    _QZV_INFO("Total Time = {:f} [s]", p.total);
    // Reads and zeroes the count in one step, so a log dropped at the same moment is counted
    // either in this message or in the next one.
    const std::uint64_t dropped = (*hold).dropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
      _QZV_INFO("({:d} time logs of this plan were not printed: they ended while this one waited)", dropped);
    }
    _QZV_INFO("{}", std::string(50, '='));
    return QZV_OK;
  };
  // A refused job makes this call fail, and with it the exit of the plan that asked for the print.
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(std::move(job), "PrintPlanTimeLog", 1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePlan::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  const bool stepping = states.m_steppingMode != nullptr && *states.m_steppingMode;
  QzvSt st = QZV_OK;
  // A terminated node has normally been exited by transit already. With the stepping flag set it
  // may still be waiting for the user's step, so it is exited here as well.
  if (m_curPt != nullptr && (!m_curPt->m_terminated || stepping)) {
    const CyclicReporterScope reporter(m_curPt);
    if ((st = m_curPt->exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = CPrimitiveBase::exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = schedulePrintTimeLog()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Leaves the plan towards a stop: the current node gets exitToDecel, passed down through
// sub-plans, while the plan's own part is an ordinary exit. A terminated node is not called.
QzvSt CPrimitivePlan::exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (m_curPt != nullptr && !m_curPt->m_terminated) {
    const CyclicReporterScope reporter(m_curPt);
    if ((st = m_curPt->exitToDecel(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = CPrimitiveBase::exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = schedulePrintTimeLog()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Appends to three texts in step, one part per level from this plan down to the active node, so
// the n-th parts of path, time and counter describe the same node. The caller supplies empty
// texts; without a current node they end in a separator.
QzvSt CPrimitivePlan::getActivePtPath(std::string& path, std::string& time, std::string& counter) const {
  path += m_nodeName;
  path += k_nodePathSeparator;
  appendCountText(counter, m_loopCounter);
  counter += "::";
  appendTimeText(time, m_ptTime);
  time += "::";
  if (m_curPt == nullptr) return QZV_OK;
  const QzvSt st = m_curPt->getActivePtPath(path, time, counter);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

CPrimitiveBase* CPrimitivePlan::getNode(std::string_view name) const {
  // Exact match among the direct nodes only; nodes inside sub-plans are not searched. Null if
  // there is none.
  for (CPrimitiveBase* n : m_nodes) {
    if (n->m_nodeName == name) return n;
  }
  return nullptr;
}

// Descends through the current nodes while they are plans and returns the innermost one, which is
// this plan itself if its current node is a plain primitive or missing.
CPrimitivePlan* CPrimitivePlan::getActivePlan() {
  if (m_curPt == nullptr || !isPlanNode(m_curPt)) return this;
  auto* childPlan = dynamic_cast<CPrimitivePlan*>(m_curPt);
  if (childPlan == nullptr) _QzvAssertHandler("childPlan != nullptr", __FILE__, __func__, __LINE__);
  return childPlan->getActivePlan();
}

// Null while the innermost active plan has no current node.
CPrimitiveBase* CPrimitivePlan::getActivePt() { return getActivePlan()->m_curPt; }

// True as soon as one level on the way down to the active primitive has terminated; false if the
// path ends at a plan without a current node.
bool CPrimitivePlan::isTerminatedAlongActivePtPath() const {
  if (m_terminated) return true;
  if (m_curPt == nullptr) return false;
  if (!isPlanNode(m_curPt)) return m_curPt->m_terminated;
  return asPlan(m_curPt)->isTerminatedAlongActivePtPath();
}

// The flag alone is not enough: stepping holds transitions back only while the system is
// executing, manually or automatically. A missing flag or system state counts as no stepping.
bool CPrimitivePlan::isSteppingModeEffective(const QzvStateSet& states) const {
  if (states.m_steppingMode == nullptr || !*states.m_steppingMode || states.m_systemState == nullptr) return false;
  return *states.m_systemState == SystemState::WORKING_MANUAL_EXECUTE ||
         *states.m_systemState == SystemState::WORKING_AUTO_EXECUTE;
}

// Lists the variables of this plan and its sub-plans in three parallel vectors: the same index
// gives the plan's path, the variable and its configuration, which is null if the plan has no
// parameters. Existing content is kept and added to.
QzvSt CPrimitivePlan::getAllVariables(std::string prefix, std::vector<std::string>& paths,
                                      std::vector<const ParamBase*>& vars,
                                      std::vector<const ParamConfig*>& configs) const {
  const std::string& own = m_planParams ? m_planParams->m_planNodeConfig.m_nodeName : m_nodeName;
  const std::string planPath = prefix.empty() ? own : prefix + k_nodePathSeparator + own;
  for (const ParamBase* v : m_planVars.params()) {
    paths.push_back(planPath);
    vars.push_back(v);
    configs.push_back(m_planParams ? m_planParams->getVarParams(v->m_name) : nullptr);
  }
  for (const CPrimitiveBase* n : m_nodes) {
    if (!isPlanNode(n)) continue;
    const QzvSt st = asPlan(n)->getAllVariables(planPath, paths, vars, configs);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Chooses the start node from a path of node names that begins with this plan. Each level takes
// the next name as its override and passes the remainder on to that sub-plan. An error further
// down leaves the overrides already set above it in place.
QzvSt CPrimitivePlan::configureStartNodeTrace(std::string_view trace) {
  if (trace.find(m_nodeName) == std::string_view::npos) {
    return _QZV_ERROR(QZV_FAULT, "cannot find the current node [{}] in the start node path [{}]", m_nodeName, trace);
  }
  m_terminated = false;
  const std::size_t sep = trace.find(k_nodePathSeparator);
  // The 2 steps over the separator, so this relies on k_nodePathSeparator being two characters
  // long.
  const std::string_view rest = sep == std::string_view::npos ? std::string_view() : trace.substr(sep + 2);
  // A path that ends at this plan, or that names the start marker next, asks for the normal start,
  // so an earlier override is removed.
  if (rest.empty() || rest == k_startNodeName) {
    m_startNodeOverride = nullptr;
    return QZV_OK;
  }
  const std::size_t next = rest.find(k_nodePathSeparator);
  // For the last name next is npos, and substr then takes the whole remainder.
  const std::string_view child = rest.substr(0, next);
  CPrimitiveBase* node = getNode(child);
  if (node == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the child node [{}] in the trace [{}]", child, rest);
  m_startNodeOverride = node;
  // The remainder still begins with the child's name, as the child's own check expects. If the
  // path ends at a sub-plan, that plan is not called and keeps the start it had.
  if (isPlanNode(node) && next != std::string_view::npos) {
    const QzvSt st = asPlan(node)->configureStartNodeTrace(rest);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Makes the chosen start node the current one without entering it, so the active path can be read
// before the plan runs. An override is used up by this and followed down into sub-plans.
QzvSt CPrimitivePlan::configureStartNodeToActiveNode() {
  if (m_startNodeOverride != nullptr) {
    m_curPt = m_startNodeOverride;
    m_startNodeOverride = nullptr;
    if (isPlanNode(m_curPt)) {
      const QzvSt st = asPlan(m_curPt)->configureStartNodeToActiveNode();
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    return QZV_OK;
  }
  m_curPt = m_startTransition ? getNode(m_startTransition->config()->m_endNodeName) : nullptr;
  if (m_curPt == nullptr) _QzvAssertHandler("m_curPt != nullptr", __FILE__, __func__, __LINE__);
  return QZV_OK;
}

}  // namespace qzv
