#include "HelmsmanApp.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>

#include "CPtSystem.h"
#include "CQzvDatabase.h"
#include "GlobalVarFileIO.h"
#include "HelmsmanCommandLine.h"
#include "QzvCommData.h"
#include "QzvEventQueue.h"
#include "QzvGitVersion.h"
#include "QzvLogger.h"
#include "QzvParser.h"
#include "QzvParserSettings.h"
#include "QzvPosixThread.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTimeUtilities.h"
#include "QzvTimeSyncP2P.h"
#include "RobotFileService.h"

namespace qzv {

CRobot g_robot;
CRobotComm g_robotComm;

namespace {

constexpr unsigned k_logFileSize = 10485760;
constexpr std::uint32_t k_preAllocMb = 128;
// Longest wait of the start-up for the clock synchronisation to listen.
constexpr int k_timeSyncWaitMs = 1000;
// How often the main thread looks at the running flag while the tasks run.
constexpr auto k_mainPoll = std::chrono::milliseconds(5);
// Room beyond the cycle's own wall-clock bound of the end (CRobot::armSilenceLimitS: no
// new arm state for that long) that the main thread leaves for a late cycle.
constexpr double k_armEndRoomS = 1.0;

std::atomic<bool>* g_runFlag = nullptr;
// Set by a stop signal from the first line of the program on: the start-up looks at it
// between its steps, the running program through the running flag.
std::atomic<bool> g_stopSignalled{false};

extern "C" void onStopSignal(int) {
  // Only the flags: the start-up or the control loop sees them and ends the program the normal way.
  g_stopSignalled.store(true);
  std::atomic<bool>* run = g_runFlag;
  if (run != nullptr) run->store(false);
}

/// SIGINT, SIGTERM and SIGHUP (a closed terminal) end the program the same way, at any
/// moment of it: installed before anything else, so that a stop during the start-up is
/// taken as well (no signal mask is changed: whichever thread receives it sets the flags).
void installStopSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = &onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(sig, &sa, nullptr);
}

/// True once a stop signal came; the start-up then ends before its next step.
bool stopSignalled(const char* step) {
  if (!g_stopSignalled.load()) return false;
  _QZV_INFO("a stop signal came during the start-up ({:s}): the program ends", step);
  return true;
}

/// The machine's refusal of real-time priority is logged once; the threads
/// then run at normal priority and the program carries on.
void checkRealtime() {
  sched_param param{};
  param.sched_priority = 1;
  int policy = 0;
  sched_param old{};
  pthread_getschedparam(pthread_self(), &policy, &old);
  const bool rtOk = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
  if (rtOk) pthread_setschedparam(pthread_self(), policy, &old);
  if (!rtOk) {
    _QZV_WARNING("real-time scheduling is refused by this machine; every thread runs at normal priority without CPU "
                 "affinity");
    PosixThread::setRealtimeEnabled(false);
  }
}

/// A configured CPU the process may not use is logged; its threads then run without affinity.
std::int32_t usableCpu(std::int32_t cpu, const char* setting) {
  if (cpu < 0) return -1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) {
    _QZV_WARNING("{:s} {:d} is not a CPU this program may use; those threads run without CPU affinity", setting, cpu);
    return -1;
  }
  return cpu;
}

/// A sample or development tree keeps the programs folder (start-up script,
/// arm driver parameters) right above the configuration path.
void useProgramsFolderOfTree(const std::string& cfgPath) {
  std::error_code ec;
  std::filesystem::path specs = std::filesystem::absolute(cfgPath, ec).lexically_normal();
  if (ec) return;
  if (specs.filename().empty()) specs = specs.parent_path();
  const std::filesystem::path programs = specs.parent_path();
  if (std::filesystem::exists(programs / "run_zarnik_programs.sh", ec)) {
    parser::QzvParserSettings s = parser::getParserSettings();
    s.programsDir = programs.string() + "/";
    parser::setParserSettings(s);
  }
}

struct Task {
  const char* name;
  std::int32_t priority;
  std::int32_t cpu;
};

/// The parts of the program that the start-up has brought up, taken down when the
/// start-up fails half way as at the normal end: each part only if it came up, in the
/// reverse order of the start-up, except that the tasks (the control cycle among them)
/// end first, since nothing may run on what follows, and the event loop ends before the
/// file service whose listeners it calls. The logger stays to the exit, for the last lines.
class RunningParts {
public:
  explicit RunningParts(CQzvDatabase& db) : m_db(db) {}
  ~RunningParts() { takeDown(); }
  RunningParts(const RunningParts&) = delete;
  RunningParts& operator=(const RunningParts&) = delete;

  void takeDown() {
    if (m_takenDown) return;
    m_takenDown = true;
    m_db.setRunning(false);
    g_runFlag = nullptr;
    // Each step reports its own failure; the ones after it run anyway.
    if (scheduler) (void)Singleton<Scheduler>::instance()->uninit();
    // The cycle has ended: the log of a plan still running is finished as at the plan's
    // end (header, rows, the CSV in place), so it shows what the arm did up to the stop.
    if (robot && g_robot.getPtSystem() != nullptr) g_robot.getPtSystem()->planLogger().stop();
    // The arm's state at its end (the brakes its planned end engaged) reaches the history.
    if (robot && history) (void)g_robot.recordArmEnd();
    if (comm) (void)g_robotComm.uninit();
    if (robot) g_robot.releaseRobotInterface();
    if (events) (void)Singleton<QzvEventQueue>::instance()->stop();
    fileService.reset();
    if (pool) (void)Singleton<TaskPool>::instance()->stop();
    if (timeSync) Singleton<QzvTimeSyncP2P>::instance()->stopSync();
  }

  bool timeSync = false;
  bool scheduler = false;
  bool pool = false;
  bool events = false;
  bool robot = false;
  std::unique_ptr<RobotFileService> fileService;
  bool comm = false;
  bool history = false;

private:
  CQzvDatabase& m_db;
  bool m_takenDown = false;
};

}  // namespace

QzvSt thread_mapQuery() {
  _QZV_INFO("create thread - map query");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  if (CRobotComm::thread_mapQueryLoop() == QZV_OK) return QZV_OK;
  db->setRunning(false);
  return QZV_FAULT;
}

QzvSt thread_commGrpc() {
  _QZV_INFO("create thread - comm grpc");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  Scheduler::preAllocateMem(k_preAllocMb);
  if (g_robotComm.thread_commgRPC() == QZV_OK) return QZV_OK;
  db->setRunning(false);
  return _QZV_ERROR(QZV_FAULT, "communication failed");
}

QzvSt loadDatabase(CQzvDatabase& db, const std::string& cfgPath, const std::string& cfgFile) {
  QzvSt rt = QZV_OK;
  useProgramsFolderOfTree(cfgPath);
  {
    QzvParser parser;
    if (parser.readConfigFile(cfgPath, cfgFile, &db.m_graphicsData, &db.m_robotData, &db.m_ptParamsSet) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "cannot parse information!");
    }
  }
  _QZV_INFO("parsed the robot config file!");
  if (!db.m_robotData.log_console) {
    printf("\nDisabled log to console.");
    puts("\nPlease set log_console to 1 if want to show log info in console");
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
  }
  {
    std::vector<ParamConfig> vars;
    QzvSt st = GlobalVarFileIO().loadFromFile(cfgPath, &vars);
    if (st != QZV_OK) return st;
    db.m_ptParamsSet.m_globalVarConfigs = std::move(vars);
    st = db.m_globalVarParams.createParamsSet(db.m_ptParamsSet.m_globalVarConfigs);
    if (st != QZV_OK) return st;
  }
  db.m_cfgPath = cfgPath;
  rt = db.loadPlans();
  if (rt != QZV_OK) return rt;
  rt = db.loadExternalPlanIndexMap();
  if (rt != QZV_OK) return rt;
  if (db.m_map.init(db.m_graphicsData.sceneObjects, 51, 51, 51, 0.02) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot initialize map");
  }
  if (db.m_ioData.init(static_cast<std::uint32_t>(db.m_robotData.dof), db.m_robotData.tools, db.m_robotData.gpios) !=
      QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot initialize IO!");
  }
  const PtParamsSet& pts = db.m_ptParamsSet;
  for (auto [set, cfg] : {std::pair{&db.m_aiCmdParams, &pts.m_aiConfig.m_aiCmdConfigs},
                          std::pair{&db.m_aiStateParams, &pts.m_aiConfig.m_aiStateConfigs},
                          std::pair{&db.m_uiStateParams, &pts.m_uiConfig.m_uiStateConfigs},
                          std::pair{&db.m_sysStateParams, &pts.m_sysConfig.m_sysStateConfigs}}) {
    rt = set->createParamsSet(*cfg);
    if (rt != QZV_OK) return rt;
  }
  // The observer state holds one pose per configured camera.
  if (db.m_obvStateData.init(static_cast<std::uint32_t>(db.m_robotData.cameras.size()),
                             static_cast<std::uint32_t>(db.m_robotData.dof)) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot initialize estimated info!");
  }
  // The observer command's per-joint vectors are filled on the control cycle (the offset
  // calibrations hand their offsets over in them): sized once here, so that filling them
  // allocates nothing.
  const Eigen::Index dof = db.m_robotData.dof;
  db.m_obvCmdData.tau_ext_offset = Eigen::VectorXd::Zero(dof);
  db.m_obvCmdData.cmd_vector = Eigen::VectorXd::Zero(dof);
  return QZV_OK;
}

namespace {

/// The end of a start-up that a stop signal cut short: what came up is taken down as at
/// the normal end, which is a normal end (QZV_OK).
QzvSt endedAtStop(RunningParts* running) {
  if (running != nullptr) running->takeDown();
  _QZV_INFO("close robot demo program!\n");
  return QZV_OK;
}

/// Start-up, run and end; QZV_OK after a normal end of the control loop.
QzvSt startAndRun(int argc, char** argv) {
  installStopSignalHandlers();
  HelmsmanCommandLine cmd;
  if (!parseHelmsmanCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), &cmd, std::cerr)) {
    return QZV_FAULT;
  }
  if (cmd.help) {
    std::cout << k_helmsmanHelp << std::flush;
    return QZV_OK;
  }
  // Before the first thread (the logger's among them): with the memory locked every
  // stack is resident as a whole, so each thread gets a bounded one.
  const bool stacksBounded = PosixThread::setDefaultStackSize(PosixThread::k_defaultStackBytes);
  const std::string& cfgPath = cmd.cfgPath;
  const std::string& cfgFile = cmd.cfgFile;
  QzvCommData& comm = *QzvCommData::getInstance();
  if (comm.init(cfgPath) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot parse commCfg.prototxt");
  if (!_QzvLogInit("helmsman", comm.getPath(QzvCommId::Loghelmsman), k_logFileSize, 1)) {
    const int err = errno;
    perror("cannot parse CommCfg.prototxt!");
    if (err == EADDRINUSE) {
      std::fprintf(stderr,
                   "the log channel [%s] of the comm configuration is taken: another instance of helmsman may be "
                   "running with the same comm configuration (%scommCfg.prototxt)\n",
                   comm.getPath(QzvCommId::Loghelmsman).c_str(), cfgPath.c_str());
    }
    return QZV_FAULT;
  }
  _QzvLogSetLevel(QZVLOG_FILE, QZVLOG_TRACE);
  const std::string rule(58, '=');
  _QZV_INFO("{}", rule);
  _QZV_INFO("helmsman - robot controller");
  _QZV_INFO("{}", rule);
  _QZV_VERSION_INFO();
  if (stacksBounded) {
    _QZV_INFO("threads get stacks of {:d} KiB", PosixThread::k_defaultStackBytes / 1024);
  } else {
    _QZV_WARNING("threads keep the default stack size ({:d} KiB refused)", PosixThread::k_defaultStackBytes / 1024);
  }
  if (stopSignalled("before the robot configuration is read")) return endedAtStop(nullptr);
  checkRealtime();
  // Locked before the pre-allocation, so what it faults in stays (refused: logged, carried on).
  (void)Scheduler::lockMemory();

  CQzvDatabase& db = *CQzvDatabase::getInstance();
  Scheduler::preAllocateMem(k_preAllocMb);
  QzvSt rt = loadDatabase(db, cfgPath, cfgFile);
  if (rt != QZV_OK) return rt;
  if (stopSignalled("after the robot configuration")) return endedAtStop(nullptr);
  RunningParts running(db);
  QzvTimeSyncP2P& timeSync = *Singleton<QzvTimeSyncP2P>::instance();
  // The clock synchronisation listens on the robot computer's address of the comm configuration.
  rt = timeSync.startSync(true, comm.robotPcAddr());
  running.timeSync = true;  // its thread may run even when the start fails
  if (rt != QZV_OK) return rt;
  if (!timeSync.waitSynchronized(k_timeSyncWaitMs)) {
    if (timeSync.endpointTaken()) {
      return _QZV_ERROR(QZV_FAULT, "the clock synchronisation {:s}", timeSync.listenProblem());
    }
    _QZV_WARNING("the clock synchronisation does not listen yet ({:s}); the start-up carries on",
                 timeSync.listenProblem());
  }

  if (stopSignalled("after the clock synchronisation")) return endedAtStop(&running);
  const std::int32_t controlCpu = usableCpu(db.m_robotData.control_cpu, "control_cpu");
  const std::int32_t serviceCpu = usableCpu(db.m_robotData.service_cpu, "service_cpu");
  // Threads above the control cycle's priority that are not the cycle's (the arm link's DDS
  // threads) are made on the service CPU, never on the control CPU.
  PosixThread::setProgramCpus(controlCpu, serviceCpu);
  Scheduler& scheduler = *Singleton<Scheduler>::instance();
  const Scheduler::Attr schedAttr{48, controlCpu};
  if (db.m_robotData.robot_type == QzvRobotType::Zarnik) {
    _QZV_INFO("[Sched] ExternalTimer is applied");
    rt = scheduler.init(schedAttr);
    // The arm's states clock the cycle; when they stop, the timer ticks on its own so
    // that the cycle notices the lost arm driver, faults and keeps serving the operator.
    const double lostMs = db.m_robotData.arm_state_timeout_ms;
    if (rt == QZV_OK) (void)scheduler.setExternalStandInAfterMs(static_cast<std::uint32_t>(std::ceil(lostMs)));
  } else {
    _QZV_INFO("[Sched] InternalTimer is applied");
    rt = scheduler.init(schedAttr, 1);
  }
  if (rt != QZV_OK) return rt;
  running.scheduler = true;
  TaskPool& pool = *Singleton<TaskPool>::instance();
  // A broken pool shows in the control cycle; only a started one is stopped.
  running.pool = pool.start(5, 1, 20) == QZV_OK;
  QzvEventQueue& events = *Singleton<QzvEventQueue>::instance();
  rt = events.start(scheduler, false);
  if (rt != QZV_OK) return rt;
  running.events = true;
  if (stopSignalled("after the scheduler and the event loop")) return endedAtStop(&running);

  running.robot = true;  // a failed init may have made the robot interface
  if (g_robot.init(&db) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the robot!");
  _QZV_INFO("Robot is initialized!");
  if (stopSignalled("after the robot")) return endedAtStop(&running);
  running.fileService = RobotFileService::create(events, db.m_robotData.robot_type != QzvRobotType::Zarnik);
  if (running.fileService == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot initialize the robot file service!");
  _QZV_INFO("Robot file service is initialized!");
  if (stopSignalled("after the robot file service")) return endedAtStop(&running);
  running.comm = true;  // a failed init may have opened channels or the server
  if (g_robotComm.init(&g_robot) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize robot communication!");
  _QZV_INFO("Robot communication is initialized!");
  if (stopSignalled("after the robot communication")) return endedAtStop(&running);
  if (db.m_history.init(pool, &db) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot init joint history");
  running.history = true;
  _QZV_INFO("Joint history is initialized!");

  db.setRunning(true);
  g_runFlag = &db.runningFlag();
  // A stop that came before the running flag was there to clear.
  if (stopSignalled("after the joint history")) return endedAtStop(&running);

  auto attr = [](const Task& t) { return PosixThread::Attr{t.name, t.priority, t.cpu}; };
  (void)scheduler.addTask([] { return g_robot.periodicPrimitiveTask(); }, attr({"Controller", 45, controlCpu}), 1);
  (void)scheduler.addTask(
      [] {
        // A failed post is reported; the monitor runs again one period later.
        (void)g_robot.periodicMonitor();
        return QZV_OK;
      },
      attr({"Monitor", 1, serviceCpu}), 1000);
  if (cmd.console) {
    (void)scheduler.addTask([] { return g_robot.consoleLoop(); }, attr({"Console", 1, serviceCpu}));
  } else {
    _QZV_INFO("Console is dislabed");
  }
  (void)scheduler.addTask(
      [] {
        // A failed publication is reported; the next tick tries again.
        (void)g_robotComm.periodicPubRobotState(&g_robot);
        return QZV_OK;
      },
      attr({"Communication", 25, controlCpu}), 10);
  (void)scheduler.addTask([] { return thread_mapQuery(); }, attr({"MapQuery", 5, serviceCpu}));
  (void)scheduler.addTask([] { return thread_commGrpc(); }, attr({"gRPC", 9, serviceCpu}));

  rt = scheduler.start(false);
  // The main thread watches the running flag itself, so that SIGINT/SIGTERM/SIGHUP end the
  // program whether or not anything ticks the cycle.
  while (rt == QZV_OK && db.isRunning()) {
    const std::shared_ptr<SchedulerTimer> timer = scheduler.timer();
    if (!timer || !timer->isEnabled()) break;
    std::this_thread::sleep_for(k_mainPoll);
  }
  // The cycle ends itself once it has brought the arm to rest and the arm shows its planned
  // end, bounded there in the arm's states (CRobot::endLimitS of the arm's time, slower on
  // the wall clock at a longer bus cycle). A cycle that no new arm state reaches any more
  // (an arm driver that stopped answering, nothing that ticks the cycle) is not waited for
  // beyond CRobot::armSilenceLimitS (a few of the arm's cycles, 1 s at least) and the room
  // for a late cycle.
  const double endAskedS = _Clock_CurrentTime();
  while (rt == QZV_OK) {
    const std::shared_ptr<SchedulerTimer> timer = scheduler.timer();
    if (!timer || !timer->isEnabled()) break;
    const double quietS = _Clock_CurrentTime() - std::max(endAskedS, g_robot.lastArmStateS());
    if (quietS > g_robot.armSilenceLimitS() + k_armEndRoomS) {
      _QZV_WARNING("no new arm state for {:.1f} s in the program's end: the control loop is not waited for any longer",
                   quietS);
      break;
    }
    std::this_thread::sleep_for(k_mainPoll);
  }
  // Orderly end: the cycle stops and the tasks end; then the operator's server and the
  // channels, and the arm link's DDS endpoints are stopped and joined (nothing receives
  // into the robot or ticks the timer any more); then the event loop and the workers.
  running.takeDown();
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  _QZV_INFO("close robot demo program!\n");
  return QZV_OK;
}

}  // namespace

int helmsmanMain(int argc, char** argv) {
  // A failure, also one reported before the logger runs, is never an exit status of success.
  return startAndRun(argc, argv) == QZV_OK ? 0 : 1;
}

}  // namespace qzv
