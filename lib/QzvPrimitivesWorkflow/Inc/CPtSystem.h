#pragma once
// The primitive system: owns every loaded primitive and root plan, decides
// each 1 ms control cycle which primitive is current (from the operating
// state, the hardware status and the current primitive's terminated flag),
// runs it, has the arm controller compute the joint commands, feeds the plan
// logger and serves the external control interface.
//
// Threads. The control thread owns the primitive system: run, the loading and
// the operations below called directly (setAssignedPlan, reloadPlans,
// addToPrimitiveSeq, ...) belong to it (or to a test standing in for it).
// Every other thread (operator service, console, external control, AI
// client) goes through the operator port: post() puts a request into a
// bounded, preallocated mailbox that the cycle drains at the start of its
// next run (try-lock: when a poster holds the mailbox for its short copy the
// cycle takes the requests one cycle later and does all its other work), and
// status() reads the status the cycle publishes at the end of each run (the
// cycle skips a publication while a reader copies, and never waits). Loading
// plans runs off the cycle: lendPlans() asks the cycle for the plans at a safe
// point (Hold current, nothing queued); from its answer until returnPlans() the
// cycle does not touch the plans, the global variables or the plan
// descriptions, keeps the arm in Hold, and the lender reloads them on its own
// thread and frees the old ones there. Plans are prepared (trajectories
// preloaded, path files read) off the cycle as well: when loaded, and when
// assigned through assignPlan; the cycle only re-arms a prepared plan and
// refuses to start one whose preparation failed. A mailbox waiter watches its
// own request's state, which the cycle sets without a lock, and takes the
// mailbox lock only to withdraw at its time-out. A primitive command over Ethernet is
// parsed by a task-pool job, which hands the result to the cycle. The
// velocity scale (PtVelocityScale, its two sources and the rule between them)
// and the step mode are atomics written by other threads.
// A start of motion is never kept across a fault: while the robot is in
// FAULT a start request is refused and whatever was queued is dropped, each
// with a message.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
#include "PtExternalControl.h"
#include "PtGripperDuty.h"
#include "PtPlanLogFeed.h"
#include "PtVelocityScale.h"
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

/// Requests the operator port carries to the control thread.
enum class PtRequest : std::uint8_t {
  AssignPlan,         // text: plan name
  ResetAssignedPlan,  //
  StartPrimitive,     // text: primitive or plan name, queued to run (refused in FAULT)
  StopCurrent,        // ends the current primitive (the sequence goes on)
  StopAndQueueStop,   // ends the current primitive and queues the primitive stop
  PausePlan,          //
  SetStartNode,       // text: node path of the assigned plan
  LendPlans,          // the plans go to the poster until returnPlans (see above)
  Call,               // a short function of the poster's, run by the cycle (runOnCycle)
};

/// What the cycle publishes for other threads after each run.
struct PtSystemStatus {
  bool valid = false;          // false before the first run
  bool atHold = false;         // the current primitive is Hold
  bool curIsPlan = false;      // the current primitive is a root plan
  bool plansLent = false;
  std::int32_t ptSeqSize = 0;  // queued primitives and plans
  std::uint64_t runs = 0;      // runs so far
  SystemPlanData plan;         // curPtName, node paths, assigned plan, step mode
};

/// The answer to a request the poster waits for.
struct PtReply {
  QzvSt st = QZV_FAULT;
  std::string message;  // for the operator: what was done or why not
};

class CPtSystem {
  friend class PtExternalControl;  // part of the primitive system, on the control thread

public:
  /// Requests the mailbox holds at once.
  static constexpr std::size_t k_mailboxSlots = 32;
  /// Longest text of a request (names, node paths).
  static constexpr std::size_t k_requestTextMax = 255;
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
  /// Frees the loaded plans (Hold current), leaving none; reloadPlans loads them again.
  QzvSt reloadPlansPrepare();
  /// Off the cycle (the plans' owner or lender): prepares the plan afresh and assigns it.
  QzvSt setAssignedPlan(const std::string& name);
  /// On the cycle: assigns a plan that is already prepared (re-armed, nothing loaded);
  /// refuses one that is not.
  QzvSt assignPreparedPlan(CPrimitiveRootPlan* plan);
  QzvSt setAssignedPlanByIndex(std::uint32_t index);
  QzvSt resetAssignedPlan();
  QzvSt addToPrimitiveSeq(const std::string& name);
  QzvSt switchToPlan(const std::string& name, int tcpIndex);
  /// Task-pool side of a primitive command: parses it and hands it to the cycle,
  /// which sets the inputs, the TCP and queues the primitive (or writes the
  /// error text into the external output). The job holds no pointer to the
  /// primitive system, so it may even run after the system is gone.
  QzvSt switchToPrimitive(QzvExternalOut* out, const std::string& cmd, int tcpIndex);
  QzvSt setStartNode(std::string_view path);
  QzvSt pausePlan();
  bool queryPlanName(const std::string& name, bool& isPrimitive) const;
  QzvSt setToolTcpIndex(int index);
  QzvSt stopPlanLogger();

  // ---- operator port (any thread) ---------------------------------------------------
  /// Puts a request into the mailbox; the ticket to wait for in *ticket. Refused
  /// (nothing posted) when the mailbox is full, the text too long, or a start is
  /// asked while the robot is in FAULT; *reply then says why.
  QzvSt post(PtRequest kind, std::string_view text, std::uint64_t* ticket = nullptr, PtReply* reply = nullptr);
  /// Waits up to timeoutS for the cycle's answer to a posted request. A request the
  /// cycle has not taken by then is withdrawn (the answer says so).
  PtReply waitFor(std::uint64_t ticket, double timeoutS);
  /// post, then waitFor.
  PtReply request(PtRequest kind, std::string_view text = {}, double timeoutS = 2.0);
  /// The status of the last publication.
  PtSystemStatus status() const;
  /// fn(status) under the status lock, for a reader that needs only a few fields;
  /// meanwhile the cycle skips its publications and does all its other work.
  template <class Fn>
  void readStatus(Fn&& fn) const {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    fn(static_cast<const PtSystemStatus&>(m_status));
  }
  /// Runs fn() on the control thread at the start of its next run and waits for it
  /// (up to timeoutS; not run at all when the cycle did not take it by then). For short
  /// writes and copies of what the cycle reads: no slow work, no waiting inside.
  template <class Fn>
  PtReply runOnCycle(Fn& fn, double timeoutS = 2.0) {
    struct Thunk {
      static QzvSt call(void* p) {
        (*static_cast<Fn*>(p))();
        return QZV_OK;
      }
    };
    return requestCall(&Thunk::call, &fn, timeoutS);
  }
  PtReply requestCall(QzvSt (*fn)(void*), void* ctx, double timeoutS);
  /// Lends the plans to the caller (see above): QZV_OK once the cycle handed them over.
  PtReply lendPlans(double timeoutS = 2.0);
  /// Gives the plans back to the cycle. The caller alone calls the owner operations in between.
  void returnPlans();
  /// Any thread but the cycle's: assigns the plan, prepared afresh on the caller's
  /// thread (the plans lent for it) when the robot holds; otherwise the cycle
  /// assigns it as it was prepared when loaded. The answer says what was done.
  PtReply assignPlan(const std::string& name, double timeoutS = 2.0);
  bool plansLent() const { return m_plansLent.load(std::memory_order_acquire); }
  /// On the cycle (in a function run by runOnCycle): the assigned plan, kept from
  /// being lent (and so rebuilt or freed) until releasePlanRead, so that another
  /// thread may read its structure; null, nothing kept, when none is assigned or the
  /// plans are lent. A lend asked meanwhile waits in the mailbox (within its time limit).
  const CPrimitiveRootPlan* holdAssignedPlanForReading();
  /// Any thread: ends one hold of holdAssignedPlanForReading.
  void releasePlanRead() { m_planReaders.fetch_sub(1, std::memory_order_acq_rel); }
  /// Copies of the plan name lists (plans in their index order; plans the system offers).
  std::vector<std::string> planNames() const;
  std::vector<std::string> sysPlanNames() const;
  /// Names of the primitives (fixed after init).
  std::vector<std::string> primitiveNames() const;
  /// Whether a request of this kind starts motion.
  static bool startsMotion(PtRequest kind) {
    return kind == PtRequest::StartPrimitive;
  }
  /// The cycle's part of the port when the primitive system does not run this cycle
  /// (hardware not ready): drains the mailbox and drops queued starts in FAULT.
  QzvSt serviceRequests(const QzvStateSet& states);

  // ---- the program's end (control thread) -------------------------------------------------
  /// The program ends: from the next run on the primitive system does what it does when
  /// the operator stops the robot, whatever the operating state: a running primitive or
  /// plan is stopped through the stop primitive (its deceleration) when the arm moves,
  /// or handed to Hold when it does not, and Hold stays. Queued starts are dropped, and
  /// no request may start, end or cut short a primitive from then on. Allocates nothing.
  void endMotion() { m_endingMotion = true; }
  bool endingMotion() const { return m_endingMotion; }

  // ---- external control -------------------------------------------------------------
  // (PtExternalControl reads and writes the interface's records each cycle.)
  zarnik::ControlMode getCurExternalCtrlMode(zarnik::ControlMode requested) const;
  QzvSt enterExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds);
  QzvSt executeExtGripperControl(const QzvStateSet& states, QzvCmdSet& cmds);

  // ---- status and plan log records ------------------------------------------------------
  QzvSt getSystemPlanInfo(SystemPlanData& data);
  void printOutPtList() const;
  void printOutPlanList() const;
  QzvSt logPlanHeadData();
  QzvSt logPlanBodyData(const QzvStateSet& states, const QzvCmdSet& cmds);

  // ---- observers for tests and the robot -------------------------------------------------
  /// The primitives (the plans are in planList, in the order of their indices).
  const std::vector<std::unique_ptr<CPrimitiveBase>>& ptList() const { return m_ptList; }
  const std::vector<CPrimitivePlan*>& planList() const { return m_planList; }
  const std::vector<CPrimitiveBase*>& ptSeq() const { return m_ptSeq; }
  const std::vector<std::string>& planNameList() const { return m_planNameList; }
  const std::vector<std::string>& sysPlanNameList() const { return m_sysPlanNameList; }
  CPrimitiveRootPlan* assignedPlan() const { return m_assignedPlan.load(); }
  QzvPlanLogger& planLogger() { return m_planLog.logger(); }
  QzvLEDController& ledController() { return m_ledCtrl; }
  bool hasPendingPtCmd() const { return m_external.hasPendingPtCmd(); }

  CPrimitiveBase* m_curPt = nullptr;  // control thread

  /// Speed scale of the assigned plan, 0..1, handed to the current primitive every cycle.
  double velocityScale() const { return m_velocityScale.value(); }
  /// Its owner, where the operator and the external speed input set it.
  PtVelocityScale& planVelocityScale() { return m_velocityScale; }
  /// Step mode of the plans (written by the operator service).
  void setStepMode(bool on) { m_stepMode.store(on); }
  bool stepMode() const { return m_stepMode.load(); }

private:
  struct MailSlot {
    enum class State : std::uint8_t { Free, Posted, Done };
    // Written under the mailbox lock (posters, the cycle's try-lock); a waiter
    // reads its own slot's state without it and frees the slot once answered.
    std::atomic<State> state{State::Free};
    bool waited = false;
    std::atomic<std::uint64_t> ticket{0};
    PtRequest kind = PtRequest::ResetAssignedPlan;
    std::array<char, k_requestTextMax + 1> text{};
    std::size_t textLen = 0;
    QzvSt result = QZV_OK;
    std::array<char, 192> message{};
    QzvSt (*fn)(void*) = nullptr;
    void* ctx = nullptr;
  };
  void drainMailbox(const QzvStateSet& states);
  QzvSt carryOut(MailSlot& slot, const QzvStateSet& states);
  void dropQueuedStarts(const char* why);
  void publishStatus();
  bool inFault(const QzvStateSet& states) const;
  CPrimitiveBase* findPlan(const std::string& name) const;

  mutable std::mutex m_mailMutex;  // posters lock; the cycle only try-locks
  std::array<MailSlot, k_mailboxSlots> m_mail{};
  std::uint64_t m_nextTicket = 1;
  std::atomic<bool> m_plansLent{false};
  std::atomic<int> m_planReaders{0};  // holds of holdAssignedPlanForReading (taken on the cycle)
  bool m_lendAnswered = false;  // control thread: the lend request was granted this cycle
  mutable std::mutex m_statusMutex;  // readers lock; the cycle only try-locks
  PtSystemStatus m_status;
  std::uint64_t m_runs = 0;
  bool m_statusDirty = true;                          // control thread
  const CPrimitiveRootPlan* m_publishedPlan = nullptr;  // control thread
  mutable std::mutex m_namesMutex;  // the plan name lists: the lender writes them, readers copy

  PtVelocityScale m_velocityScale;
  double m_cycleVelocityScale = 1.0;  // this cycle's scale, clamped, handed to the running primitive
  std::atomic<bool> m_stepMode{false};
  bool m_endingMotion = false;  // control thread: the program ends (endMotion)
  QzvSt stopOrHold(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt sequenceStep(const std::string& entryName, const QzvStateSet& states, QzvCmdSet* cmds);
  QzvSt applyPendingPtCmds(QzvCmdSet* cmds);
  bool isPlan(const CPrimitiveBase* pt) const { return pt != nullptr && pt->getTypeName() == k_planPtType; }
  const std::string& nameOf(const CPrimitiveBase* pt) const;
  bool externalInterfaceEnabled() const;
  // The controller as the multi-task controller primitives and plans run on (null, reported, if it is not).
  CMultiTaskController* multiTaskController() const;
  std::int32_t externalInterfaceType() const;

  std::vector<CPrimitiveBase*> m_ptSeq;
  std::vector<std::unique_ptr<CPrimitiveBase>> m_ptList;  // primitives, fixed after init
  std::vector<std::unique_ptr<CPrimitiveRootPlan>> m_plans;  // the loaded plans
  std::vector<CPrimitivePlan*> m_planList;
  std::vector<std::string> m_planNameList;
  std::vector<std::string> m_sysPlanNameList;
  std::atomic<bool> m_planListUpdated{false};
  std::atomic<CPrimitiveRootPlan*> m_assignedPlan{nullptr};
  ArmControllerBase* m_controller = nullptr;
  QzvLEDController m_ledCtrl;
  const PtParamsSet* m_ptParamsSet = nullptr;
  const QzvStateSet* m_stateSet = nullptr;
  PtPlanLogFeed m_planLog;  // the plan log's head, rows and end
  // Texts of the current primitive's active path, built on demand (refreshNodePathInfo).
  std::string m_curNodePath, m_curNodePathTimePeriod, m_curNodePathNum;
  bool m_nodePathStale = true;
  ParamSet* m_globalVars = nullptr;
  const std::map<int, std::string>* m_planIndexMap = nullptr;
  PtGripperDuty m_gripper;  // the external interface's gripper commands
  PtExternalControl m_external{*this};  // the external control interface
};

}  // namespace qzv
