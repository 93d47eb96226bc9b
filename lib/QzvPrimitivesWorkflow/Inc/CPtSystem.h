#pragma once
// The primitive system: owns every loaded primitive and root plan, decides
// each 1 ms control cycle which primitive is current (from the operating
// state, the hardware status and the current primitive's terminated flag),
// runs it, has the arm controller compute the joint commands, feeds the plan
// logger and serves the external control interface.
//
// Threads. run and everything it calls belong to the control thread and
// never block: the cycle try-locks m_mutex for its whole run. In a cycle
// where an operator-side call holds it, the controller alone runs on the
// current primitive's tasks (the arm stays controlled) and the primitive
// system takes up its work again in the next cycle. The operator-side operations (reloadPlans, setAssignedPlan,
// resetAssignedPlan, setStartNode, pausePlan, getSystemPlanInfo) take m_mutex
// and may wait. A primitive command over Ethernet is parsed by a task-pool
// job, which hands the result to the cycle; only the cycle writes the
// primitive sequence and the primitives' parameters. The velocity scale and
// the step mode are atomics written by other threads.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ArmControllerBase.h"
#include "CPrimitiveBase.h"
#include "CPrimitivePlan.h"
#include "CPrimitiveRootPlan.h"
#include "GeneralPtInputParamParser.h"
#include "PtConfigParams.h"
#include "QzvLEDController.h"
#include "QzvPlanLogger.h"
#include "QzvPtSets.h"

namespace qzv {

/// Prefix of the type text of a gripper tool.
inline constexpr char k_toolGripperPrefix[] = "TOOL_GRIPPER";
/// Size of the plan logger's ring (rounded up to 64 MiB).
inline constexpr std::size_t k_planLoggerRingSize = 52428800;

/// Status of the current primitive and the assigned plan, for the operator.
struct SystemPlanData {
  std::int32_t curSystemState = 0;
  std::string curPtName;
  std::string curNodePath;
  std::string curNodePathTimePeriod;
  std::string curNodePathNum;
  std::string assignedPlanName;
  double assignedPlanVelocityScale = 1.0;
  bool stepMode = false;
  std::string startNodePath;
  std::string pausedNodePath;
};

class CPtSystem {
public:
  explicit CPtSystem(ArmControllerBase* controller);
  virtual ~CPtSystem();
  CPtSystem(const CPtSystem&) = delete;
  CPtSystem& operator=(const CPtSystem&) = delete;

  // ---- the cycle -----------------------------------------------------------------
  QzvSt run(const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt transit(CPrimitiveBase* next, const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt configureNextPtWithCurSystemState(const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt configureNextPtWithCurSystemStateMoBarDisabled(const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt computeJntTorque(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Marks the active path texts as out of date; they are built by
  /// refreshNodePathInfo when read (status query, plan log row, external
  /// interface), not on every cycle.
  QzvSt updateNodePathInfo();
  /// Builds the active path texts of the current primitive when they are out of date.
  QzvSt refreshNodePathInfo();
  /// A new, initialised primitive of that configuration, or null.
  std::unique_ptr<CPrimitiveBase> createPrimitive(const PtConfigParams& cfg);
  CPrimitiveBase* getPrimitive(const std::string& name) const;
  bool isMacroPrimitive(const std::string& name) const;

  // ---- loading and operations ------------------------------------------------------
  QzvSt init(const PtParamsSet* ptParams, const QzvStateSet* states, ParamSet* globalVars,
             const std::map<int, std::string>* planIndexMap);
  QzvSt loadPrimitives();
  QzvSt loadPlans();
  std::unique_ptr<CPrimitiveRootPlan> createPrimitivePlan(const PlanParams& plan);
  QzvSt reloadPlans();
  QzvSt setAssignedPlan(const std::string& name);
  QzvSt setAssignedPlanByIndex(std::uint32_t index);
  QzvSt resetAssignedPlan();
  QzvSt addToPrimitiveSeq(const std::string& name);
  QzvSt switchToPlan(const std::string& name, int tcpIndex);
  /// Task-pool side of a primitive command: parses it and hands it to the cycle,
  /// which sets the inputs, the TCP and queues the primitive (or writes the
  /// error text into the external output). The job holds no pointer to the
  /// primitive system, so it may even run after the system is gone.
  QzvSt switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex);
  QzvSt setStartNode(const std::string& path);
  QzvSt pausePlan();
  bool queryPlanName(const std::string& name, bool& isPrimitive) const;
  QzvSt setToolTcpIndex(int index);
  QzvSt stopPlanLogger();

  // ---- external control -------------------------------------------------------------
  QzvSt processExternalInterface(const QzvStateSet& states, QzvCmdSet* cmds);
  zarnik::ControlMode getCurExternalCtrlMode(zarnik::ControlMode requested) const;
  QzvSt switchToExternalCtrlMode(const QzvExternalIn& in, QzvExternalOut* out);
  QzvSt sendPtStatesToEthernetInterface(QzvExternalOut* out);
  QzvSt getCurPtStateString(const ParamSet* params, std::vector<std::string>* states) const;
  QzvSt sendComputedStatesToEthernetInterface(const QzvStateSet& states, const QzvActuatorData& act,
                                              QzvExternalOut* out);
  QzvSt enterExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds);
  QzvSt executeExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds);

  // ---- status and plan log records ------------------------------------------------------
  QzvSt getSystemPlanInfo(SystemPlanData& data);
  void printOutPtList() const;
  void printOutPlanList() const;
  QzvSt logPlanHeadData();
  QzvSt logPlanBodyData(const QzvStateSet& states, const QzvCmdSet& cmds);

  // ---- observers for tests and the robot -------------------------------------------------
  const std::vector<std::unique_ptr<CPrimitiveBase>>& ptList() const { return m_ptList; }
  const std::vector<CPrimitivePlan*>& planList() const { return m_planList; }
  const std::vector<CPrimitiveBase*>& ptSeq() const { return m_ptSeq; }
  const std::vector<std::string>& planNameList() const { return m_planNameList; }
  const std::vector<std::string>& sysPlanNameList() const { return m_sysPlanNameList; }
  CPrimitiveRootPlan* assignedPlan() const { return m_assignedPlan.load(); }
  QzvPlanLogger& planLogger() { return m_planLogger; }
  QzvLEDController& ledController() { return m_ledCtrl; }
  bool hasPendingPtCmd() const { return m_ptCmdMailbox->ready.load(); }

  /// The lock of the operator-side operations, for other operator-side writers
  /// of what the cycle reads (the cycle only try-locks it).
  std::recursive_mutex& operatorMutex() const { return m_mutex; }

  CPrimitiveBase* m_curPt = nullptr;  // control thread

  /// Speed scale of the assigned plan, 0..1 (written by the robot and the operator service).
  void setVelocityScale(double s) { m_velocityScale.store(s); }
  double velocityScale() const { return m_velocityScale.load(); }
  /// Step mode of the plans (written by the operator service).
  void setStepMode(bool on) { m_stepMode.store(on); }
  bool stepMode() const { return m_stepMode.load(); }

private:
  std::atomic<double> m_velocityScale{1.0};
  std::atomic<bool> m_stepMode{false};
  /// A primitive command parsed by the task-pool job, waiting for the cycle.
  struct PendingPtCmd {
    std::string ptName;
    int tcpIndex = 0;
    std::vector<std::pair<std::string, std::string>> params;
  };
  /// Parsed primitive commands on their way from the task pool to the cycle.
  struct PtCmdMailbox {
    std::mutex mutex;  // the cycle only try-locks it
    std::vector<PendingPtCmd> cmds;
    std::atomic<bool> ready{false};
  };
  static QzvSt postPtCmd(PtCmdMailbox& mailbox, const std::string& cmd, int tcpIndex);

  QzvSt stopOrHold(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt sequenceStep(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt applyPendingPtCmds(QzvCmdSet* cmds);
  bool isPlan(const CPrimitiveBase* pt) const { return pt != nullptr && pt->getTypeName() == k_planPtType; }
  const std::string& nameOf(const CPrimitiveBase* pt) const;
  bool externalInterfaceEnabled() const;
  std::int32_t externalInterfaceType() const;

  std::vector<CPrimitiveBase*> m_ptSeq;
  std::vector<std::unique_ptr<CPrimitiveBase>> m_ptList;
  std::vector<CPrimitivePlan*> m_planList;
  std::vector<std::string> m_planNameList;
  std::vector<std::string> m_sysPlanNameList;
  std::atomic<bool> m_planListUpdated{false};
  std::atomic<CPrimitiveRootPlan*> m_assignedPlan{nullptr};
  ArmControllerBase* m_controller = nullptr;
  QzvLEDController m_ledCtrl;
  const PtParamsSet* m_ptParamsSet = nullptr;
  const QzvStateSet* m_stateSet = nullptr;
  QzvPlanLogger m_planLogger;
  // Texts of the current primitive's active path, built on demand (refreshNodePathInfo).
  std::string m_curNodePath, m_curNodePathTimePeriod, m_curNodePathNum;
  bool m_nodePathStale = true;
  ParamSet* m_globalVars = nullptr;
  mutable std::recursive_mutex m_mutex;
  std::uint64_t m_ptCmdIndex = 0;
  std::uint64_t m_lastPtCmdIndex = 0;
  bool m_ptCmdInFlight = false;  // a command job was queued and its result has not reached the cycle
  const std::map<int, std::string>* m_planIndexMap = nullptr;
  double m_gripperMaxWidth = 0.0, m_gripperMinWidth = 0.0, m_gripperMaxForce = 0.0, m_gripperMinForce = 0.0,
         m_gripperMaxVel = 0.0, m_gripperMinVel = 0.0;
  std::string m_gripperName;
  bool m_extGripperCtrlEnabled = false;
  // Hand-over of parsed primitive commands (job -> cycle).
  std::shared_ptr<PtCmdMailbox> m_ptCmdMailbox = std::make_shared<PtCmdMailbox>();
  std::unique_ptr<QzvPlanBodyData> m_bodyRecord;  // reused every logging cycle
};

}  // namespace qzv
