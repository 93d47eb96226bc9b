#pragma once
// The base of every primitive (hold, stop, end, fault, go-to, plans, macros and
// the skill primitives of the other libraries). It is a plan node (PtNode) and
// a user of the multi-task controller (PtCtrl), and fixes the lifecycle that
// the primitive system, plans and macros drive once per 1 ms cycle:
//
//   construct -> setParamPool (plan nodes, macro children) -> init once
//   -> enter -> (execute -> checkTermination) every cycle -> exit
//   (or exitToDecel when the owner switches to the stop primitive).
//
// Every primitive configuration declares the state parameters "terminated"
// (BOOL) and "timePeriod" (DOUBLE, s) and the output parameter "tcpPoseOut"
// (COORD); the base keeps them up to date. execute and checkTermination of
// the base allocate nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CMultiTaskController.h"
#include "ParamOperation.h"
#include "ParamPool.h"
#include "PlanParams.h"
#include "PtConfigParams.h"
#include "PtCtrl.h"
#include "PtNode.h"
#include "QzvLEDController.h"
#include "QzvPtSets.h"
#include "TriggerCondition.h"
#include "zarnik/rest/ArmRest.h"

namespace qzv {

/// Rest threshold of the deceleration checks on every joint (rad/s): the arm's one rest
/// speed, that of stagehand and of the scripts too (zarnik/rest/ArmRest.h).
inline constexpr double k_decelRestJntVel = zarnik::rest::kRestSpeed;
/// Duration of one control cycle, s.
inline constexpr double k_ptCycleTime = 0.001;

/// One reading of the joints: true when every measured joint speed is below the standstill
/// speed k_decelRestJntVel (or there are no joints). A reading that is not a number counts
/// as moving: it is no evidence of rest.
bool jointSpeedsBelowStandstill(const QzvSensorData& sensor);

/// The arm's rest judged over its readings, the rule of every decision that ends a stop
/// (the stop primitive, the arm's planned end and its brakes): the arm is at rest once every joint has
/// stayed below the standstill speed for k_readings arm states in a row. One reading
/// cannot decide it: a dip of the readings, or every joint passing zero at once while it
/// reverses, is a reading or two, and a moving reading starts the count again. The speed
/// and the count are the arm's one rest (zarnik/rest/ArmRest.h), the arm driver's too, so
/// both sides of the link judge rest alike. The owner feeds it once per new arm state (the
/// state's servo cycle advanced), on the control cycle: it allocates nothing.
class JointRestWatch {
public:
  static constexpr int k_readings = static_cast<int>(zarnik::rest::kRestCycles);
  /// Takes the next arm state's reading; true once the arm is at rest.
  bool update(const QzvSensorData& sensor) {
    m_still = jointSpeedsBelowStandstill(sensor) ? (m_still < k_readings ? m_still + 1 : m_still) : 0;
    return atRest();
  }
  bool atRest() const { return m_still >= k_readings; }
  /// Readings below the standstill speed in a row, up to k_readings.
  int stillReadings() const { return m_still; }
  void reset() { m_still = 0; }

private:
  int m_still = 0;
};

/// One tool, GPIO or AI command of a node with its trigger condition.
class PtCmdTrigger {
public:
  PtCmdTrigger() = default;
  ~PtCmdTrigger() = default;
  PtCmdTrigger(const PtCmdTrigger&) = delete;
  PtCmdTrigger& operator=(const PtCmdTrigger&) = delete;

  /// Keeps the configuration and builds its condition; null or a bad condition fails.
  [[nodiscard]] QzvSt init(const PtCmdConfig* cfg);

  const PtCmdConfig* m_config = nullptr;
  std::unique_ptr<TCBase> m_condition;
  bool m_triggered = false;
};

class CPrimitiveBase : public PtNode, public PtCtrl {
public:
  CPrimitiveBase();
  ~CPrimitiveBase() override;

  // ---- lifecycle ------------------------------------------------------------
  /// Name from the configuration, parameter sets, control tasks; marks the primitive initialised.
  virtual QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led);
  virtual QzvSt preloadTraj();
  virtual QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Leaving towards the stop primitive: as exit, unless the class has a
  /// deceleration primitive (it must then override this).
  virtual QzvSt exitToDecel(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt decelEnter(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt decelExecute(const QzvStateSet& states, QzvCmdSet* cmds);
  /// Terminated once the arm is at rest by the held rule (decelAtRest), then checkTermination.
  virtual QzvSt decelCheckTermination(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt decelExit(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt setPrimitiveParameterSet(const PtParamsSet& params);
  /// Appends the node name, the elapsed time (3 decimals) and the loop counter.
  virtual QzvSt getActivePtPath(std::string& path, std::string& time, std::string& counter) const;
  /// The primitive that decelerates this one inside the stop primitive; null: default deceleration.
  virtual CPrimitiveBase* getDecelPt();
  /// In a deceleration this primitive drives: true once the stop's joint hold is to carry
  /// the arm instead of its own law (its motion came to a standstill, or the arm is not
  /// where its own law holds it). The stop primitive then holds the joints where the arm
  /// is with its own stop tasks until its end. By default never.
  virtual bool decelNeedsJointHold() const { return false; }
  /// Starts the rest rule of a deceleration afresh: the stop primitive calls it at its
  /// entry, for itself and for the deceleration primitive it drives.
  void resetDecelRest() {
    m_decelRest.reset();
    m_decelRestFed = false;
  }
  virtual QzvSt updateInputParams();
  virtual QzvSt updateOutputParams();
  virtual QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds);

  // ---- common parameters and checks ----------------------------------------
  /// Every input within its configured maximum and minimum (operator message otherwise).
  [[nodiscard]] QzvSt checkInputParamRange() const;
  /// "terminated" and "timePeriod".
  [[nodiscard]] QzvSt updateCommonStateParams(const QzvStateSet& states, QzvCmdSet* cmds);
  /// "tcpPoseOut": the model's TCP pose in WORLD coordinates.
  [[nodiscard]] QzvSt updateCommonOutputParams();

  // ---- node commands ----------------------------------------------------------
  [[nodiscard]] QzvSt addToolCommand(const PtCmdConfig* cfg);
  [[nodiscard]] QzvSt addGPIOCommand(const PtCmdConfig* cfg);
  [[nodiscard]] QzvSt addAICommand(const PtCmdConfig* cfg);
  void resetToolCommandList();
  void resetGPIOCommandList();
  void resetAICommandList();
  /// Evaluates the command triggers and writes the commands of those that fired.
  [[nodiscard]] QzvSt getPtToolCmds(const QzvStateSet& states, const ParamPool& pool,
                                    QzvMultiDeviceParamSet* toolCmds) const;
  [[nodiscard]] QzvSt getPtGPIOCmds(const QzvStateSet& states, const ParamPool& pool, ParamSet* gpioCmds) const;
  [[nodiscard]] QzvSt getPtAICmds(const QzvStateSet& states, const ParamPool& pool, ParamSet* aiCmds) const;

  // ---- node assignments ---------------------------------------------------------
  [[nodiscard]] QzvSt initParamAssignment(const std::vector<ParamConfigPair>& pairs);
  [[nodiscard]] QzvSt executeParameterAssignment();

  /// The pool through which assignments, conditions and operations reach other nodes; never null.
  void setParamPool(const ParamPool* pool);
  const ParamPool* getParamPool() const { return m_paramPool; }

  const std::string& getPtName() const { return m_ptName; }
  const std::string& getTypeName() const { return m_typeName; }
  bool isInitialized() const { return m_initialized; }
  double getTime() const { return m_ptTime; }
  QzvLEDController* getLEDController() const { return m_ledController; }

  std::string m_ptName;
  std::string m_typeName = "UNKNOWN";
  bool m_initialized = false;
  double m_ptTime = 0.0;  // s since enter
  QzvLEDController* m_ledController = nullptr;
  std::vector<std::unique_ptr<PtCmdTrigger>> m_toolCmdTriggers;
  std::vector<std::unique_ptr<PtCmdTrigger>> m_gpioCmdTriggers;
  std::vector<std::unique_ptr<PtCmdTrigger>> m_aiCmdTriggers;
  const ParamPool* m_paramPool = nullptr;
  bool m_switchTcp = false;
  std::string m_switchTcpToolName;
  std::int32_t m_switchTcpIndex = 0;
  std::vector<ParamAssignment> m_paramAssignments;

protected:
  /// Sizes what the entry and the cycles fill from the robot's joint count, so that
  /// they allocate nothing; `init` calls it once the count is known (above 0).
  virtual void reserveEntryStorage(Eigen::Index dofs) { (void)dofs; }
  /// Sets the LED status when an LED controller is set.
  void setLEDStatus(LEDStatus status);
  /// The rest of a deceleration by the held rule (JointRestWatch), fed once per new arm
  /// state (its servo cycle moved on) since resetDecelRest: true once every joint has stayed
  /// below the rest speed for JointRestWatch::k_readings states in a row (a reading that is not a
  /// number counts as moving). Without a sensor record there are no joints: true.
  /// Allocates nothing.
  bool decelAtRest(const QzvStateSet& states);

private:
  JointRestWatch m_decelRest;
  std::uint64_t m_decelRestServoCycle = 0;  // the servo cycle of the last state fed
  bool m_decelRestFed = false;
  QzvSt addCommand(std::vector<std::unique_ptr<PtCmdTrigger>>& list, const PtCmdConfig* cfg);
  QzvSt applyCommands(const std::vector<std::unique_ptr<PtCmdTrigger>>& list, const ParamPool& pool,
                      QzvMultiDeviceParamSet* toolCmds, ParamSet* cmdSet,
                      const QzvSensorData* aiTimeSource = nullptr) const;
};

}  // namespace qzv
