#pragma once
// The application object of helmsman: binds the robot interface (arm or
// simulator), the multi-task controller, the external-force observer, the
// operating state machine and the primitive system, and runs the 1 kHz
// control cycle over the records of the central database. Also the monitor
// and console task bodies and the system flags of the state machine.
//
// Threads: the control task ("Controller") runs periodicPrimitiveTask and
// takes no lock that another thread may hold for long; at the end of each
// cycle it hands a consistent copy of the cycle's records to the database's
// snapshot (skipped, never waited for, while a reader copies). The monitor
// reads that snapshot; the console writes single atomic flags and posts its
// requests to the primitive system's mailbox, which the cycle drains.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <istream>
#include <ostream>
#include <memory>
#include <string>

#include "CMultiTaskController.h"
#include "CPtSystem.h"
#include "QzvExternalCtrl.h"
#include "QzvExternalInterfaceParams.h"
#include "QzvLevelTracker.h"
#include "QzvObserver.h"
#include "QzvPtSets.h"
#include "QzvStateMachine.h"
#include "QzvTimer.h"
#include "RobotInterface.h"
#include "SystemFlags.h"

namespace qzv {

class CQzvDatabase;
class QzvCyclePost;
class QzvEvent;
class QzvEventQueue;

/// Makes the robot interface of a robot type and comm type, initialised on the database's robot data.
class RobotFactory {
public:
  virtual ~RobotFactory() = default;
  RobotInterface* create(QzvRobotType type, EDCommType commType) const;
};

/// Copies the value of the external interface's configuration parameter of that name into out.
[[nodiscard]] QzvSt getExternalInterfaceConfigParams(const QzvExternalInterfaceParams& params,
                                                     const std::string& name, void* out);

class CRobot {
public:
  /// Cycle time above which the real arm's cycle is reported as an overrun (s).
  static constexpr double k_overrunS = 0.0008;
  /// Window of the loop-rate measurement (timer runs).
  static constexpr std::int32_t k_loopRateRuns = 1001;
  /// Longest wait of the program's end for the arm's state to show its planned end, from the
  /// cycle that commanded it, in the arm's time (s; 1 ms per arm state, whatever the bus
  /// cycle): the arm driver may follow the commands over the 705 cycles of its category-1
  /// stop before its brakes engage.
  static constexpr double k_armEndLimitS = 1.0;
  /// Cycles of the safety board's category-1 stop: at the cycle time of 1 ms, the stop
  /// time of the end's stop when the configuration gives none.
  static constexpr std::int32_t k_cat1StopCycles = 704;
  /// Longest stop time of the end that the configuration may set (s).
  static constexpr double k_maxEndStopS = 2.0;
  /// The arm's time per arm state (s): the arm driver counts one millisecond per bus cycle,
  /// as the controller does, so a slower bus cycle runs the arm's time slower, not shorter.
  static constexpr double k_armCycleS = 0.001;
  /// The end's bound on the wall clock, at its shortest: once no new arm state has come for
  /// armSilenceLimitS (s), the end is not waited for any longer (the arm driver has stopped
  /// answering: a fault, reported as such). The end's own budgets count arm states and stop
  /// with them.
  static constexpr double k_armSilenceLimitS = 1.0;
  /// The end's silence bound is never shorter than this many of the arm's cycles, as the
  /// arm's states last came on the wall clock: a slow bus cycle (1.5 s, say) is no silence.
  static constexpr int k_armSilenceCycles = 4;
  CRobot();
  virtual ~CRobot();
  CRobot(const CRobot&) = delete;
  CRobot& operator=(const CRobot&) = delete;

  /// Sets up the pipeline over the database; events go to the given queue
  /// (the process event queue unless given).
  [[nodiscard]] QzvSt init(CQzvDatabase* db, QzvEventQueue* events = nullptr);
  /// Body of the "Controller" task: one cycle; on a hard failure ends the loop.
  [[nodiscard]] QzvSt periodicPrimitiveTask();
  /// The longest stop of the program's end before the arm's planned end is commanded, in
  /// the arm's time (s): the safety board's `cat1_cat2_deceleration_time` of the
  /// configuration (up to k_maxEndStopS), or k_cat1StopCycles cycles of 1 ms when it has
  /// none. Set by init.
  double endStopLimitS() const { return m_endStopLimitS; }
  /// The stop time in arm states.
  std::uint64_t endStopLimitCycles() const { return armCycles(m_endStopLimitS); }
  /// The longest end of the control loop from its first cycle in the arm's time (s): the
  /// stop, then the wait for the arm's state to show its planned end.
  double endLimitS() const { return m_endStopLimitS + k_armEndLimitS; }
  /// The wall-clock time (_Clock_CurrentTime, s) of the last cycle that read a new arm
  /// state (its servo cycle advanced); 0 before the first. Any thread may read it: the
  /// program's end is waited for while arm states still come (k_armSilenceLimitS).
  double lastArmStateS() const { return m_lastArmStateS.load(std::memory_order_relaxed); }
  /// The end's silence bound (s of the wall clock): k_armSilenceLimitS, or k_armSilenceCycles
  /// of the arm's cycle as its last two states came, whichever is longer. Judged on the
  /// cycle's last read, so that a late cycle is no silence of the arm. Any thread may read it.
  double armSilenceLimitS() const { return m_armSilenceLimitS.load(std::memory_order_relaxed); }
  /// Arm states in a time of the arm (s), rounded.
  static std::uint64_t armCycles(double s) { return static_cast<std::uint64_t>(std::llround(s / k_armCycleS)); }
  /// One control cycle: QZV_OK; QZV_FAULT when a soft fault skipped the
  /// command write (the fault flag is raised, the loop goes on); QZV_FATAL on a
  /// hard failure, which ends the loop.
  [[nodiscard]] QzvSt periodicPrimitiveTaskCore();
  [[nodiscard]] QzvSt listenerSaveGlobalVars(const std::shared_ptr<QzvEvent>& event);

  [[nodiscard]] QzvSt getSystemFlags(const QzvStateSet& states, SystemFlags* flags);
  [[nodiscard]] QzvSt getExternalCtrlInfo(const QzvStateSet& states, QzvExternalCtrl* ext) const;
  [[nodiscard]] QzvSt updateSystemParams(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                         ParamSet* sysParams);

  [[nodiscard]] QzvSt periodicMonitor();
  /// After the cycle's end (no task runs): the arm's brake state at the end goes into the
  /// history, so that its last record is the arm's end.
  [[nodiscard]] QzvSt recordArmEnd();
  /// Console on the given stream (standard input for the program).
  [[nodiscard]] QzvSt consoleLoop();
  [[nodiscard]] QzvSt consoleLoop(std::istream& in);
  /// Console reading commands from in and answering on out.
  [[nodiscard]] QzvSt consoleLoop(std::istream& in, std::ostream& out);
  [[nodiscard]] QzvSt periodicGraphicsTask() { return QZV_OK; }

  RobotInterface* getRobotInterface() const { return m_robot; }
  CPtSystem* getPtSystem() const { return m_ptSystem.get(); }
  CMultiTaskController& controller() { return m_controller; }
  const SystemFlags& systemFlags() const { return m_flags; }
  const QzvExternalCtrl& externalCtrl() const { return m_extCtrl; }
  QzvStateMachine& stateMachine() { return m_stateMachine; }
  const QzvStateSet& stateSet() const { return m_states; }
  std::uint64_t cycleIndex() const { return m_cycleIndex; }
  /// Raises the fault flag (soft failure of a cycle step).
  void raiseFault() { m_flags.systemFault = true; }
  /// Installs a robot interface the robot does not own (tests).
  void setRobotInterface(RobotInterface* robot) { m_robot = robot; }
  /// Frees the robot interface the factory made (its arm link's DDS endpoints are
  /// stopped and joined) and forgets an installed one. Only once the cycle has stopped.
  void releaseRobotInterface();

private:
  /// Slots of the system parameters the cycle writes, found by name once and
  /// checked (same set, same name) on every use; found again when the set changed.
  struct SysParamSlot {
    const ParamSet* set = nullptr;
    std::size_t index = 0;
  };
  static constexpr std::size_t k_sysParamSlots = 24;
  SysParamSlot m_sysParamSlots[k_sysParamSlots];
  [[nodiscard]] QzvSt consoleSelectPrimitive(std::istream& in, std::ostream& out, bool* pause);
  [[nodiscard]] QzvSt consoleToggleGrippers(std::ostream& out, int* count);
  [[nodiscard]] QzvSt consoleReloadPlans(std::ostream& out);
  void publishSnapshot();
  /// The end asked for, before the arm's planned end: true while the cycle is to run on
  /// to bring the arm to rest (the primitive system stops the running motion as at the
  /// operator's stop); false once every joint is at rest, the stop time has passed, or
  /// the arm cannot be stopped by the cycle (a fault latched, the hardware in error, as a
  /// lost arm driver puts it), and then on.
  bool armStillStopping();
  /// The end asked for, once the arm is stopped: commands the arm's planned end; true while
  /// the cycle is to run on for it.
  bool armStillEnding();
  /// The stop time of the end from the configuration (init, off the cycle).
  void setEndStopLimit(const QzvRobotData& rd);
  /// The end's clock, once per cycle of the end: false once the cycle's last read came
  /// armSilenceLimitS of the wall clock after the last new arm state (reported with what
  /// part of the end it cut short).
  bool armStatesStillCome(const char* part);
  double m_endStopLimitS = k_cat1StopCycles * 0.001;
  bool m_endStarted = false;           // the end's first cycle has run
  std::uint64_t m_endStartCycle = 0;
  std::uint64_t m_endArmCycles = 0;    // arm states (by their servo cycles) since the end began
  bool m_endStopDone = false;          // the stop before the planned end is over
  bool m_armEndStarted = false;        // the planned end has been commanded
  std::uint64_t m_armEndStartArmCycles = 0;  // m_endArmCycles when it was first commanded
  // The arm's states as the cycle reads them: the last servo cycle, the rest over the
  // readings, and when the last new one came (wall clock).
  std::uint64_t m_lastServoCycle = 0;
  bool m_servoCycleSeen = false;
  JointRestWatch m_rest;
  std::atomic<double> m_lastArmStateS{0.0};
  std::atomic<double> m_armSilenceLimitS{k_armSilenceLimitS};
  double m_lastReadS = 0.0;  // wall clock of the cycle's last read of the arm's state

  std::unique_ptr<CPtSystem> m_ptSystem;
  CMultiTaskController m_controller;
  QzvStateMachine m_stateMachine;
  RobotInterface* m_robot = nullptr;  // made by the factory (freed by releaseRobotInterface) or installed
  bool m_robotMadeHere = false;
  QzvObserver m_observer;
  CQzvDatabase* m_db = nullptr;
  QzvEventQueue* m_events = nullptr;
  std::shared_ptr<QzvCyclePost> m_saveGlobalVarsPost;  // posted by the cycle on leaving a working state
  QzvStateSet m_states;
  QzvCmdSet m_cmds;
  QzvTimer m_loopTimer;
  SystemFlags m_flags;
  bool m_simulated = true;
  QzvExternalCtrl m_extCtrl;
  std::uint64_t m_cycleIndex = 0;
  int m_modeSwitchPhase = 0;
  std::uint32_t m_modeSwitchCounter = 0;
  int m_brakeCur = 0;
  int m_brakePrev = 0;
  bool m_brakeRising = false;
  bool m_brakeFalling = false;
  QzvLevelTracker m_bootupTracker;
  QzvLevelTracker m_cat0Tracker;
  SystemState m_prevSystemState = SystemState::UNKNOWN;
  bool m_firstRun = false;
  QzvLevelTracker m_autoConfirmTracker;
};

}  // namespace qzv
