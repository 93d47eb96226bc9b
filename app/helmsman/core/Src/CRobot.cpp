#include "CRobot.h"
#include "QzvFileSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "CPrimitiveMacro.h"
#include "CPrimitivePlan.h"
#include "CQzvDatabase.h"
#include "GlobalVarFileIO.h"
#include "ParamConfig.h"
#include "QzvEventQueue.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "QzvSystemRobotCfgParser.h"
#include "QzvTaskPool.h"
#include "QzvTimeUtilities.h"
#include "RirIveZev.h"
#include "RobotEvents.h"
#include "ZarnikBotMiddleware1.h"

namespace qzv {

namespace {
constexpr std::int32_t k_realArm = static_cast<std::int32_t>(QzvRobotType::Zarnik);
std::string_view robotTypeName(QzvRobotType t) {
  const auto i = static_cast<std::size_t>(t);
  return i < QzvRobotTypeName.size() ? QzvRobotTypeName[i] : std::string_view("Unknown");
}
}  // namespace

// ---------------------------------------------------------------------------
// RobotFactory
// ---------------------------------------------------------------------------

RobotInterface* RobotFactory::create(QzvRobotType type, EDCommType commType) const {
  CQzvDatabase* db = CQzvDatabase::getInstance();
  std::unique_ptr<RobotInterface> robot;
  if (type == QzvRobotType::Zarnik) {
    if (commType == EDCommType::Middleware) {
      robot = std::make_unique<ZarnikBotMiddleware1>();
    } else {
      // The second arm link is not part of this build.
      (void)_QZV_ERROR(QZV_FAULT,
                       "cannot find matched communication type, supporting only middleware1 and middleware2");
      return nullptr;
    }
  } else if (type == QzvRobotType::RirIveZev) {
    robot = std::make_unique<RirIveZev>();
  } else {
    (void)_QZV_ERROR(QZV_FAULT, "cannot find matched robot type {:s}", robotTypeName(type));
    return nullptr;
  }
  if (robot->init(db->m_robotData) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "failed to create robot [{:s}]!", robotTypeName(type));
    return nullptr;
  }
  return robot.release();
}

QzvSt getExternalInterfaceConfigParams(const QzvExternalInterfaceParams& params, const std::string& name,
                                       void* out) {
  for (const ParamConfig& p : params.configParams) {
    if (p.m_name != name) continue;
    if (!p.m_data) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no value", name);
    return p.m_data->getData(out);
  }
  _QZV_ASSERT(params.interfaceType >= 0 && params.interfaceType <= 2,
              "m_type >= EXINTERFACE_FIRST && m_type <= EXINTERFACE_LAST");
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameters [{:s}] in interface [{:s}]", name,
                    ExternalInterfaceTypeName[static_cast<std::size_t>(params.interfaceType)]);
}

// ---------------------------------------------------------------------------
// CRobot
// ---------------------------------------------------------------------------

CRobot::CRobot() { m_flags.safetyState = -1; }

// The primitives take their tasks out of the controller when they are freed:
// the primitive system goes before the controller it runs on.
CRobot::~CRobot() { m_ptSystem.reset(); }

void CRobot::releaseRobotInterface() {
  if (m_robotMadeHere) delete m_robot;
  m_robot = nullptr;
  m_robotMadeHere = false;
}

QzvSt CRobot::init(CQzvDatabase* db, QzvEventQueue* events) {
  if (db == nullptr) return _QZV_ERROR(QZV_FAULT, "no database");
  m_db = db;
  m_events = events != nullptr ? events : Singleton<QzvEventQueue>::instance();
  QzvRobotData& rd = db->m_robotData;
  QzvSt rt = m_controller.init(&rd);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to initialize the controller");
  rt = m_controller.setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = m_observer.init(m_controller.getDynamics());
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to initialize the observer");
  rt = m_stateMachine.init();
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  if (m_robot == nullptr) {
    static const RobotFactory factory;
    m_robot = factory.create(rd.robot_type, rd.comm_type);
    if (m_robot == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to initialize the robot");
    m_robotMadeHere = true;
  }
  m_simulated = static_cast<std::int32_t>(rd.robot_type) != k_realArm;
  for (const QzvObjParams& obj : db->m_graphicsData.sceneObjects) {
    rt = db->m_objPool.createObjectFromParams(obj);
    if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot add scene object [{:s}]", obj.name);
  }
  if (rd.external_interface.enabled && rd.motion_bar.type > 0) {
    bool externalMode = false;
    rt = getExternalInterfaceConfigParams(rd.external_interface, "externalMode", &externalMode);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    m_extCtrl.m_externalMode = externalMode;
  }
  if (!rd.map_file.empty()) {
    std::string text, why;
    if (filesystem::_ReadNamedFile(rd.map_file, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
      _QZV_WARNING("The map file {} is not read ({}): the map is built from the scene", rd.map_file, why);
      text.clear();
    }
    std::istringstream in(text);
    // A map file that cannot be read leaves the map built from the scene.
    (void)db->m_map.loadFromStream(in);
  }

  QzvIOData& io = db->m_ioData;
  m_states.m_sensorData = &io.sensor;
  m_states.m_obvStateData = &db->m_obvStateData;
  m_states.m_aiStates = &db->m_aiStateParams;
  m_states.m_uiStates = &db->m_uiStateParams;
  m_states.m_sysStates = &db->m_sysStateParams;
  m_states.m_gpioStates = &io.gpio_states;
  m_states.m_toolStates = &io.tool_states;
  m_states.m_externalIn = &io.external_in;
  m_states.m_userInput = &io.user_input;
  m_states.m_occupancyMap = &db->m_map;
  m_states.m_objPool = &db->m_objPool;
  m_states.m_systemState = &db->m_curSystemState;
  m_states.m_steppingMode = &db->m_systemPlanData.stepMode;
  m_cmds.m_actuatorData = &io.actuator;
  m_cmds.m_gpioCmds = &io.gpio_cmds;
  m_cmds.m_toolCmd = &io.tool_cmds;
  m_cmds.m_externalOut = &io.external_out;
  m_cmds.m_cartCmdData = &db->m_cartCmdData;
  m_cmds.m_aiCmds = &db->m_aiCmdParams;
  m_cmds.m_obvCmdData = &db->m_obvCmdData;

  m_ptSystem = std::make_unique<CPtSystem>(&m_controller);
  rt = m_ptSystem->init(&db->m_ptParamsSet, &m_states, &db->m_globalVarParams, &db->m_extPlanIndexMap);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to initialize the primitive system");
  db->m_ptSystem = m_ptSystem.get();
  setEndStopLimit(rd);
  m_loopTimer.reset();
  rt = m_events->addListener(
      k_eventIdSaveGlobalVars, [this](const std::shared_ptr<QzvEvent>& e) { return listenerSaveGlobalVars(e); });
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  m_saveGlobalVarsPost = m_events->addCyclePost(
      k_eventIdSaveGlobalVars, [] { return std::make_shared<EventSaveGlobalVars>("save global vars"); });
  if (!m_saveGlobalVarsPost) return _QZV_ERROR(QZV_FAULT, "failed to prepare the global-variable save");
  // Sizes the snapshot's records once, so that the cycle's copies allocate nothing.
  publishSnapshot();
  return QZV_OK;
}

QzvSt CRobot::periodicPrimitiveTask() {
  // Every report of the periodic task, from the state read to the command write, is
  // rate-limited per site and never waits for the logger (dropped and counted when
  // its queue is full), so a fault that repeats every cycle cannot stall the cycle.
  const CyclicReportScope cyclic;
  if (!m_firstRun) {
    Scheduler::preAllocateMem(128);
    m_firstRun = true;
    _QZV_INFO("first control cycle");
  }
  // An end asked for from outside (Ctrl-C, SIGTERM, the program's end) clears
  // the running flag; the control loop then ends without failing.
  const bool endRequested = m_db == nullptr || !m_db->isRunning();
  // At the end the running motion is stopped as at the operator's stop and the loop runs
  // on until every joint is at rest (for the stop time at most); then the arm's planned
  // end is commanded, and the loop runs on until the arm's state shows its brakes engaged,
  // for k_armEndLimitS at most. Both count the arm's states; arm states that stop coming
  // end either within armSilenceLimitS.
  if (!endRequested || (m_robot != nullptr && (armStillStopping() || armStillEnding()))) {
    const QzvSt rt = periodicPrimitiveTaskCore();
    // A soft fault was reported and raised the fault flag; the loop goes on.
    if (rt == QZV_OK || rt == QZV_FAULT) return QZV_OK;
  }
  if (m_db != nullptr) {
    m_db->m_ioData.actuator.hw_cmd = QzvRobotHWCmd::Stop;
    m_db->setRunning(false);
  }
  _QZV_INFO("Terminated control loop");
  (void)Singleton<Scheduler>::instance()->stop();  // ending anyway; stop reports its own failure
  return endRequested ? QZV_OK : QZV_FAULT;
}

namespace {
/// The largest measured joint speed (rad/s), as the end reports it; infinite for a reading
/// that is not finite. Rest is judged by the standstill rule (JointRestWatch), not by this.
double largestJointSpeed(const QzvSensorData& sensor) {
  double v = 0.0;
  const Eigen::VectorXd& jv = sensor.joint_velocities;
  for (Eigen::Index i = 0; i < jv.size(); ++i) {
    const double a = std::fabs(jv[i]);
    if (!std::isfinite(a)) return std::numeric_limits<double>::infinity();
    v = std::max(v, a);
  }
  return v;
}
}  // namespace

void CRobot::setEndStopLimit(const QzvRobotData& rd) {
  m_endStopLimitS = k_cat1StopCycles * 0.001;
  const QzvSystemRobotCfg& cfg = rd.system_robot_cfg;
  const std::string& board = cfg.m_safetyBoardParamFile;
  const std::string& safety = cfg.m_safetyFunctionsParamFile;
  if (board.empty() && safety.empty()) return;  // no arm driver configuration (the simulated robot)
  // The stop time the safety board is given (its own parameter file) holds; the safety
  // functions file's entry of the same name is read where the board's file has none.
  double t = 0.0;
  bool found = false;
  std::string from;
  if (!board.empty()) {
    if (parser::arm_driver2::_GetSafetyBoardCat1Cat2DecelerationTime(board, &t, &found) != QZV_OK) {
      _QZV_INFO("the end's stop takes at most the {:d} cycles of the safety board's category-1 stop ({:s} gives no "
                "usable cat1_cat2_deceleration_time)",
                k_cat1StopCycles, board);
      return;
    }
    if (found) from = board;
  }
  double other = 0.0;
  bool otherFound = false;
  const bool otherRead = !safety.empty() &&
                         parser::arm_driver2::_GetCat1Cat2DecelerationTime(safety, &other, &otherFound) == QZV_OK;
  if (!found && otherRead && otherFound) {
    t = other;
    found = true;
    from = safety;
  } else if (found && otherRead && otherFound && std::fabs(other - t) > 1e-6) {
    _QZV_WARNING("cat1_cat2_deceleration_time {:.3f} s of {:s} is not the safety board's {:.3f} s of {:s}: the end "
                 "takes the board's",
                 other, safety, t, board);
  }
  if (!found) {
    _QZV_INFO("the end's stop takes at most the {:d} cycles of the safety board's category-1 stop ({:s} gives no "
              "usable cat1_cat2_deceleration_time)",
              k_cat1StopCycles, board.empty() ? safety : board);
    return;
  }
  if (t > k_maxEndStopS) {
    _QZV_WARNING("cat1_cat2_deceleration_time {:.3f} s of {:s} is longer than the end's longest stop: the end "
                 "stops the arm for {:.3f} s at most",
                 t, from, k_maxEndStopS);
    t = k_maxEndStopS;
  }
  m_endStopLimitS = t;
}

bool CRobot::armStatesStillCome(const char* part) {
  // Judged on the cycle's last read: a cycle that came late is no silence of the arm.
  const double limit = armSilenceLimitS();
  if (m_lastReadS - lastArmStateS() <= limit) return true;
  (void)_QZV_ERROR(QZV_FAULT,
                   "no new arm state for {:.1f} s in the end's {:s}: the arm driver does not answer; the program "
                   "ends {:d} arm states into the end without the arm's brakes shown",
                   limit, part, m_endArmCycles);
  return false;
}

bool CRobot::armStillStopping() {
  if (m_endStopDone) return false;
  if (m_db == nullptr) {
    m_endStopDone = true;
    return false;
  }
  // The measured state of the last cycle, and the rest judged over the readings so far.
  const QzvSensorData& sensor = m_db->m_ioData.sensor;
  const double speed = largestJointSpeed(sensor);
  // A latched fault, or the hardware in error (a lost arm driver among its causes): the
  // cycle cannot stop the arm; the end goes on as it always did.
  const bool cannotStop = m_db->m_curSystemState == SystemState::FAULT || sensor.hw_status == QzvRobotHWStatus::Error;
  const bool atRest = m_rest.atRest();
  if (!m_endStarted) {
    m_endStarted = true;
    m_endStartCycle = m_cycleIndex;
    m_endArmCycles = 0;
    if (!atRest && !cannotStop) {
      // On the control thread, which alone changes the primitive system.
      if (m_ptSystem) m_ptSystem->endMotion();
      _QZV_INFO("the program ends: the running motion is stopped (largest joint speed {:.3f} rad/s) before the "
                "arm's planned end, for {:.3f} s at most",
                speed, m_endStopLimitS);
      return true;
    }
  }
  // The stop time counts the arm's states, as the arm driver and the controller count time.
  const bool late = m_endArmCycles >= endStopLimitCycles();
  const bool silent = !atRest && !cannotStop && !late && !armStatesStillCome("stop");
  if (!atRest && !cannotStop && !late && !silent) return true;
  m_endStopDone = true;
  if (m_ptSystem) m_ptSystem->endMotion();  // nothing starts after the stop either
  const std::uint64_t cycles = m_cycleIndex - m_endStartCycle;
  if (atRest) {
    _QZV_INFO("the arm's planned end is commanded {:d} cycles into the end, largest joint speed {:.4f} rad/s", cycles,
              speed);
  } else if (cannotStop) {
    _QZV_WARNING("the arm's planned end is commanded {:d} cycles into the end, largest joint speed {:.4f} rad/s: "
                 "the controller is in fault",
                 cycles, speed);
  } else if (silent) {
    _QZV_WARNING("the arm's planned end is commanded {:d} cycles into the end, largest joint speed {:.4f} rad/s: "
                 "no new arm state",
                 cycles, speed);
  } else {
    _QZV_WARNING("the arm is not at rest {:.3f} s into the end: the arm's planned end is commanded {:d} cycles "
                 "into the end, largest joint speed {:.4f} rad/s",
                 m_endStopLimitS, cycles, speed);
  }
  return false;
}

bool CRobot::armStillEnding() {
  if (!m_armEndStarted) {
    m_armEndStarted = true;
    m_armEndStartArmCycles = m_endArmCycles;
  }
  if (!m_robot->endArm()) return false;
  if (m_endArmCycles - m_armEndStartArmCycles < armCycles(k_armEndLimitS)) return armStatesStillCome("wait for the brakes");
  // An arm driver that does not know the planned end stops the arm on the missing commands.
  _QZV_WARNING("the arm's state does not show its planned end {:.1f} s after it was commanded ({:d} arm states); "
               "the program ends",
               k_armEndLimitS, armCycles(k_armEndLimitS));
  return false;
}

QzvSt CRobot::periodicPrimitiveTaskCore() {
  // The cycle's reports are rate-limited per site and never wait, however it is driven.
  const CyclicReportScope cyclic;
  CQzvDatabase& db = *m_db;
  if (db.isPaused()) return QZV_OK;
  if (m_loopTimer.m_count == 0) m_loopTimer.start();
  m_loopTimer.stop();
  ++m_cycleIndex;
  const double t0 = _Clock_CurrentTime();
  if (m_loopTimer.m_count == k_loopRateRuns) {
    const double rate = 1000.0 / (m_loopTimer.m_lastTime * 0.001);
    db.m_loopStats[0] = rate;
    db.m_loopStats[2] = rate;
    m_loopTimer.reset();
  }

  TaskPool& pool = *Singleton<TaskPool>::instance();
  const QzvSt poolSt = pool.getStatus();
  if (poolSt == QZV_FATAL) return _QZV_ERROR(QZV_FATAL, "task pool failed");
  if (poolSt == QZV_FAULT) {
    (void)_QZV_ERROR(QZV_FAULT, "task pool triggered soft fault");
    raiseFault();
    pool.resetStatus();
  }
  const double t1 = _Clock_CurrentTime();

  QzvIOData& io = db.m_ioData;
  if (m_robot->stepReadState(io.actuator, io.tool_cmds, io.gpio_cmds, db.m_obvStateData, db.m_curSystemState,
                             &io.user_input, &io.sensor, &io.tool_states, &io.gpio_states, &io.external_out,
                             &io.external_in) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "failed to run the robot hardware");
    raiseFault();
  }
  const double t2 = _Clock_CurrentTime();
  // A new arm state (its servo cycle moved on): one more reading for the standstill rule,
  // and the end's clock moves on by the arm's cycles (a state lost on the way counts too).
  // The arm's cycle on the wall clock, from this state and the last, sets the end's
  // silence bound.
  const std::uint64_t servo = io.sensor.servo_cycle;
  if (!m_servoCycleSeen || servo != m_lastServoCycle) {
    if (m_servoCycleSeen) {
      const std::uint64_t step = servo > m_lastServoCycle ? servo - m_lastServoCycle : 1;
      m_endArmCycles += step;
      const double armCycleS = (t2 - lastArmStateS()) / static_cast<double>(step);
      m_armSilenceLimitS.store(std::max(k_armSilenceLimitS, k_armSilenceCycles * armCycleS),
                               std::memory_order_relaxed);
    }
    m_servoCycleSeen = true;
    m_lastServoCycle = servo;
    (void)m_rest.update(io.sensor);
    m_lastArmStateS.store(t2, std::memory_order_relaxed);
  }
  m_lastReadS = t2;

  if (db.m_robotData.external_interface.enabled) {
    if (getExternalCtrlInfo(m_states, &m_extCtrl) != QZV_OK) {
      (void)_QZV_ERROR(QZV_FAULT, "failed to get external control info");
      raiseFault();
    }
    m_ptSystem->planVelocityScale().setByExternalInput(m_extCtrl.m_speedRatio);  // negative: no speed given
  }
  const double t3 = _Clock_CurrentTime();

  if (getSystemFlags(m_states, &m_flags) != QZV_OK) return _QZV_ERROR(QZV_FATAL, "failed to get system flags");
  if (m_stateMachine.run(m_flags, m_extCtrl, &db.m_curSystemState) != QZV_OK) {
    return _QZV_ERROR(QZV_FATAL, "failed to run state machine");
  }
  db.m_systemPlanData.curSystemState = static_cast<std::int32_t>(db.m_curSystemState);
  db.m_systemPlanData.stepMode = m_ptSystem->stepMode();  // the primitives' step flag, cycle-owned
  const double t4 = _Clock_CurrentTime();

  db.m_obvStateData.tcp_pose_des = m_controller.m_targetPose;
  if (m_controller.getDynamics()->updateKinematicsOnly(io.sensor.joint_positions) != QZV_OK) {
    return _QZV_ERROR(QZV_FATAL, "failed to update the kinematics");
  }
  if (m_observer.run(db.m_obvCmdData, io.sensor, &db.m_obvStateData) != QZV_OK) {
    // The command of this cycle is not written; the next cycle runs normally.
    raiseFault();
    publishSnapshot();
    return _QZV_ERROR(QZV_FAULT, "failed to run observer");
  }
  const double t5 = _Clock_CurrentTime();

  if (updateSystemParams(io.sensor, db.m_obvStateData, &db.m_sysStateParams) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "failed to update system parameters.");
    raiseFault();
  }
  const double t6 = _Clock_CurrentTime();

  const QzvRobotHWStatus h = io.sensor.hw_status;
  const bool ptRuns =
      h == QzvRobotHWStatus::Initialized || h == QzvRobotHWStatus::Running || h == QzvRobotHWStatus::Stopped;
  if (ptRuns) {
    const QzvSt rt = m_ptSystem->run(m_states, &m_cmds);
    if (rt == QZV_FATAL) return _QZV_ERROR(QZV_FATAL, "primitive system failed");
    if (rt == QZV_FAULT) {
      raiseFault();
      publishSnapshot();
      return _QZV_ERROR(QZV_FAULT, "primitive system triggered soft fault");
    }
  } else {
    // Operator requests are answered (and starts refused in FAULT) while the hardware is not ready.
    (void)m_ptSystem->serviceRequests(m_states);  // reports nothing but OK
    if (h == QzvRobotHWStatus::Error) (void)m_ptSystem->stopPlanLogger();  // nothing to do when no log runs
  }

  if (m_robot->stepWriteCommand(io.actuator, db.m_obvStateData, &io.sensor) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "failed to run the robot hardware");
    raiseFault();
  }
  const double t7 = _Clock_CurrentTime();

  const bool hwOk = h == QzvRobotHWStatus::Connected || h == QzvRobotHWStatus::Initialized ||
                    h == QzvRobotHWStatus::Running || h == QzvRobotHWStatus::Stopped;
  io.actuator.hw_cmd = (hwOk && io.sensor.aux_status == 1 && db.m_curSystemState != SystemState::FAULT)
                           ? QzvRobotHWCmd::Run
                           : QzvRobotHWCmd::Stop;

  if (ptRuns) {
    const CPrimitiveBase* curPt = m_ptSystem->m_curPt;
    _QZV_ASSERT(curPt != nullptr, "curPt != nullptr");
    db.m_curPtTime = curPt->getTime();
    if (curPt->getTypeName() == k_planPtType) {
      const CPrimitiveBase* node = static_cast<const CPrimitivePlan*>(curPt)->getCurNode();
      db.m_planTime = node != nullptr ? node->getTime() : 0.0;
    } else if (m_ptSystem->isMacroPrimitive(curPt->getPtName())) {
      const CPrimitiveBase* sub = static_cast<const CPrimitiveMacro*>(curPt)->getCurrentPrimitive();
      db.m_planTime = sub != nullptr ? sub->getTime() : 0.0;
    } else {
      db.m_planTime = 0.0;
    }
  }
  db.m_ctrlTime = static_cast<double>(m_controller.getCycleCount()) * 0.001;

  const SystemState cur = db.m_curSystemState;
  if ((m_prevSystemState == SystemState::WORKING_MANUAL_EXECUTE ||
       m_prevSystemState == SystemState::WORKING_AUTO_EXECUTE) &&
      cur != m_prevSystemState) {
    // The event objects were made at init; the post neither allocates nor waits. It
    // finds none free only while the loop handles one save and the others are still
    // queued: those read the variables when they run, so the dropped save loses
    // nothing and the cycle goes on; it is reported all the same.
    // A post made once the event loop has ended is refused: then nothing saves the variables.
    const std::uint64_t refused = m_saveGlobalVarsPost->refused();
    if (!m_saveGlobalVarsPost->post()) {
      if (m_saveGlobalVarsPost->refused() != refused) {
        _QZV_WARNING("the global-variable save was not posted: the event loop has ended");
      } else {
        _QZV_WARNING("the global-variable save was not posted: it is left to the {} saves still queued",
                     QzvCyclePost::k_events - 1);
      }
    }
  }
  m_prevSystemState = cur;
  publishSnapshot();
  const double t8 = _Clock_CurrentTime();

  if (t8 - t0 > k_overrunS && !m_simulated) {
    _QZV_WARNING(
        "[PrimitiveLoop][Index: {}] timecost: {:.3f} ms\n\t taskPool state    : {:.3f} ms\n\t robot step        : "
        "{:.3f} ms\n\t external          : {:.3f} ms\n\t state machine     : {:.3f} ms\n\t observer          : "
        "{:.3f} ms\n\tupdateSystemParam  : {:.3f} ms\n\t ptSystem run      : {:.3f} ms\n\t update info       : "
        "{:.3f} ms",
        m_cycleIndex, (t8 - t0) * 1e3, (t1 - t0) * 1e3, (t2 - t1) * 1e3, (t3 - t2) * 1e3, (t4 - t3) * 1e3,
        (t5 - t4) * 1e3, (t6 - t5) * 1e3, (t7 - t6) * 1e3, (t8 - t7) * 1e3);
  }
  return QZV_OK;
}

void CRobot::publishSnapshot() {
  CQzvDatabase& db = *m_db;
  const QzvIOData& io = db.m_ioData;
  // Skipped (not waited for) while a reader copies; the next cycle publishes.
  (void)db.m_stateSnapshot.tryPublish([&](RobotStateSnapshot& s) {
    s.sensor = io.sensor;
    s.actuator = io.actuator;
    s.obv = db.m_obvStateData;
    s.cartCmd = db.m_cartCmdData;
    s.motionBar = io.user_input.motion_bar;
    s.systemState = db.m_curSystemState;
    s.cycle = m_cycleIndex;
    s.curPtTime = db.m_curPtTime;
    s.planTime = db.m_planTime;
    s.ctrlTime = db.m_ctrlTime;
    s.flangeTool = io.tool_states.m_flangeToolName;  // tool names fit the text's reserved storage
    s.tcpIndex = io.tool_states.m_tcpIndex;
  });
}

QzvSt CRobot::listenerSaveGlobalVars(const std::shared_ptr<QzvEvent>& event) {
  _QZV_ASSERT(event != nullptr, "event != nullptr");
  if (m_db == nullptr) return QZV_FAULT;
  bool changed = false;
  for (ParamConfig& cfg : m_db->m_ptParamsSet.m_globalVarConfigs) {
    const ParamBase* live = m_db->m_globalVarParams.getParams(cfg.m_name);
    if (live == nullptr || !cfg.m_data) continue;
    if (!live->equalTo(cfg.m_data.get())) {
      if (cfg.m_data->setData(live) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "cannot keep the value of global variable [{:s}]", cfg.m_name);
      }
      changed = true;
    }
  }
  if (changed) {
    const std::string& folder =
        m_db->m_robotData.config_path.empty() ? m_db->m_cfgPath : m_db->m_robotData.config_path;
    const QzvSt rt = GlobalVarFileIO().writeToFile(m_db->m_ptParamsSet.m_globalVarConfigs, folder);
    if (rt != QZV_OK) return _QZV_ERROR(rt, "failed to save the global variables in [{:s}]", folder);
  }
  return QZV_OK;
}

}  // namespace qzv
