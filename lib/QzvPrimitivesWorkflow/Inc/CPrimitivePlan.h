#pragma once
// A plan: a primitive that runs a graph of nodes. Every node is a primitive
// created by its registered name, or a sub-plan (again a CPrimitivePlan);
// nodes are joined by transitions guarded by trigger conditions. Exactly one
// node is active at a time: the plan executes it, checks it, evaluates its
// transitions and moves on. A node that terminates without a fired transition
// ends one run of the graph; the plan restarts from its start transition
// until "repeatTimes" runs are done, then terminates.
//
// Built once by initPlan from a PlanParams (never by init), then driven by its
// owner through the primitive lifecycle every 1 ms cycle. execute and
// checkTermination allocate nothing unless a node changes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CPrimitiveBase.h"
#include "NodeTransition.h"
#include "ParamPool.h"
#include "ParamSet.h"
#include "PlanParams.h"
#include "PtConfigParams.h"
#include "QzvLEDController.h"

namespace qzv {

/// The default start path of a root plan: start at the start transition.
inline constexpr char k_defaultStartNodePtPath[] = "rootNode::startNode";
/// Separator of node paths and traces.
inline constexpr char k_nodePathSeparator[] = "::";

class CPrimitivePlan : public CPrimitiveBase {
public:
  /// Most entries of the per-node time log; the oldest is dropped first.
  static constexpr std::size_t k_maxTimeLogEntries = 10000;
  /// One node left and the time it ran, s.
  struct TimeLogEntry {
    std::uint32_t node = 0;  // index in getNodes()
    double time = 0.0;
  };

  CPrimitivePlan();
  ~CPrimitivePlan() override;

  /// Builds the whole plan. The only way to initialise a plan.
  [[nodiscard]] QzvSt initPlan(const PtParamsSet& ptParams, const PlanParams* plan, const QzvStateSet* states,
                               ParamSet* globalVars, CMultiTaskController* controller, QzvLEDController* led);
  /// Always fails: plans are built with initPlan.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  /// Frees every node and transition and returns the plan to its constructed state.
  QzvSt deleteAll();

  // ---- lifecycle ---------------------------------------------------------------
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt resetCtrl() override;
  QzvSt preloadTraj() override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt resetCounter() override;
  /// Appends "name::" to the path, the loop counter and "::" to the counter
  /// text and the time (3 decimals) and "::" to the time text, then descends.
  QzvSt getActivePtPath(std::string& path, std::string& time, std::string& counter) const override;

  // ---- queries -------------------------------------------------------------------
  CPrimitiveBase* getNode(std::string_view name) const;
  /// The innermost plan along the active path.
  CPrimitivePlan* getActivePlan();
  /// The active leaf primitive (null when the innermost plan has no active node).
  CPrimitiveBase* getActivePt();
  bool isTerminatedAlongActivePtPath() const;
  bool isSteppingModeEffective(const QzvStateSet& states) const;
  QzvSt getAllVariables(std::string prefix, std::vector<std::string>& paths, std::vector<const ParamBase*>& vars,
                        std::vector<const ParamConfig*>& configs) const;

  // ---- restart and resume ----------------------------------------------------------
  QzvSt initPlanVariables();
  /// Plan variables back to their configured values, sub-plans included.
  QzvSt reloadVariables();
  /// Selects the node at which the next enter starts (trace "rootNode::pick::approach");
  /// the trace is read in place (a plan's entry builds no text).
  QzvSt configureStartNodeTrace(std::string_view trace);
  /// Makes the recorded start nodes active along the path, without entering anything.
  QzvSt configureStartNodeToActiveNode();

  const PlanParams* getPlanParams() const { return m_planParams; }
  const std::string& getPlanName() const;
  CPrimitiveBase* getCurNode() const { return m_curPt; }
  std::int32_t getRepeatCounter() const { return m_repeatCounter; }
  std::int32_t getRepeatTimes() const { return m_repeatTimes; }
  /// The time log of the current or last run, oldest first (node name, time): a copy, not for the cycle.
  std::vector<std::pair<std::string, double>> getTimeLog() const;
  const std::vector<CPrimitiveBase*>& getNodes() const { return m_nodes; }
  const ParamPool& getPool() const { return m_pool; }
  ParamSet& getPlanVariables() { return m_planVars; }

  // ---- building steps ------------------------------------------------------------------
  [[nodiscard]] QzvSt createNode(const PtConfigParams& cfg, const NodeConfig& node, const PtParamsSet* ptParams);
  [[nodiscard]] QzvSt createSubPlan(const PtParamsSet& ptParams, const PlanParams* child, ParamSet* globalVars,
                                    CMultiTaskController* controller, QzvLEDController* led);
  [[nodiscard]] QzvSt createTransition(const NodeTransitConfig* cfg);
  [[nodiscard]] QzvSt configureToolCommands();
  [[nodiscard]] QzvSt configureGPIOCommands();
  [[nodiscard]] QzvSt configureAICommands();

protected:
  QzvSt transit(const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt transitToNextNode(const QzvStateSet& states, CPrimitiveBase* next, QzvCmdSet* cmds);
  QzvSt startRun(const QzvStateSet& states, QzvCmdSet* cmds);
  void appendTimeLog(const CPrimitiveBase& node);
  QzvSt evaluateCommands(const CPrimitiveBase& node, const QzvStateSet& states, QzvCmdSet* cmds) const;
  QzvSt schedulePrintTimeLog() const;

  ParamPool m_pool;
  ParamSet m_planVars;
  const PlanParams* m_planParams = nullptr;
  NodeTransition* m_startTransition = nullptr;
  CPrimitiveBase* m_curPt = nullptr;
  CPrimitiveBase* m_startNodeOverride = nullptr;
  std::vector<CPrimitiveBase*> m_nodes;           // owned
  std::vector<NodeTransition*> m_transitionList;  // owned
  std::int32_t m_repeatCounter = -1;
  std::int32_t m_repeatTimes = 1;
  const QzvStateSet* m_stateSet = nullptr;
  // The time log: a ring of k_maxTimeLogEntries entries made at load, so that
  // leaving a node allocates nothing; at the end of a run it is copied into the
  // print record (names copied at load) that a task-pool job prints.
  struct TimeLogPrint;
  std::vector<TimeLogEntry> m_timeLog;
  std::size_t m_timeLogHead = 0;
  std::size_t m_timeLogSize = 0;
  std::shared_ptr<TimeLogPrint> m_timeLogPrint;
};

}  // namespace qzv
