/*
 * Brings an EtherCAT master up, keeps it running until a stop request or the end of a given
 * duration, and shuts it down again. DCDemo does this on the calling thread: it initialises the
 * master, starts tEcJobTask, then asks for one bus state after another with the application's
 * hooks called in between. The job thread runs the cyclic frame jobs and hands the process image
 * to g_app through myAppWorkpd, while DCDemo's loop does diagnosis, clock status and
 * notifications. Both threads use the statics below, and S_DemoThreadParam carries the start and
 * stop handshake. The application has to be chosen before DCDemo runs, because g_app is read
 * without a lock.
 */
#include "ecat_master.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Logging.h"
#include "AsyncLineSink.h"
#include "EcSim.h"
#include "arm_driver_application.h"
#include "deadline_stepper.h"
#include "stagehand_main.h"
#include <spdlog/spdlog.h>

namespace stagehand {

// Polled by DCDemo's run loop but not during bring-up: a stop signal that comes while the bus is
// still starting takes effect at the loop's first test.
std::atomic<int> bRun{1};

// Passed to ecatPerfMeasShow together with all slots, so the order of the texts has to follow the
// PERF_ slot values. The trailing blanks keep the columns aligned.
const EC_T_CHAR* const S_aszMeasInfo[PERF_SlotCount] = {
    "JOB_ProcessAllRxFrames", "JOB_SendAllCycFrames  ", "JOB_MasterTimer       ", "JOB_SendAcycFrames    ",
    "Cycle Time            ", "myAppWorkPd           ", "Write DCM logfile     ",
};

namespace {

// Holds a default application from the start, so the hooks can dereference it without a null test;
// SetEcApplication keeps it that way.
std::unique_ptr<EcApplication> g_app = std::make_unique<ArmDriverApplication>();

// Borrowed from DCDemo's caller for the functions that get no log argument. It is null until
// DCDemo runs, hence the tests before use.
CAtEmLogging* S_poLog = nullptr;
// Zero means that no client is registered; the shutdown part of DCDemo goes by this.
EC_T_DWORD S_dwClntId = 0;
EC_T_VOID* S_pvtJobThread = nullptr;
// Set before the job thread is created and left alone while it runs, which is why a plain variable
// is enough for two threads.
EC_T_BOOL S_bEnaPerfJobs = EC_FALSE;
EC_T_TSC_MEAS_DESC S_TscMeasDesc{};
DemoThreadParam S_DemoThreadParam;
std::string arm_serial_number;
std::string arm_driver_param_filename;
// Counts the calls of myAppWorkpd, that is cycles in SAFEOP or OP, whereas S_busCycles counts
// every completed pass of the job loop.
std::atomic<EC_T_DWORD> dwProcessCounter{0};
EC_T_VOID* S_pvTimingEvent = nullptr;
// Written by the job thread only, read by anyone.
std::atomic<std::uint64_t> S_busCycles{0};
// This and the skipped count stay at zero when a timing event drives the job thread, since they
// are copied from the thread's own pacer.
std::atomic<std::uint64_t> S_busOverruns{0};
std::atomic<std::uint64_t> S_busSkipped{0};
// Stored last, with release order, when the job thread starts its counts; BusCycleCountsNow relies
// on that.
std::atomic<std::uint64_t> S_busStartNs{0};

void StopSignal(int) { bRun.store(0); }

// The simulated cell's e-stop button: SIGUSR1 presses it, SIGUSR2 releases it. The
// handler only stores atomics; the run loop, off the bus cycle, logs what came and then
// moves the button (so the press stands in the log before the board's stop it causes).
std::atomic<std::uint32_t> S_estopSignals{0};
// Holds SIGUSR1 or SIGUSR2 once either has arrived; the reader looks at it after S_estopSignals
// has changed, so the initial 0 is not taken for a release.
std::atomic<int> S_estopLastSignal{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");
void EmergencyStopButtonSignal(int sig) {
  // The signal number is stored before the count goes up: a reader that sees the new count then
  // also sees this signal or a later one.
  S_estopLastSignal.store(sig);
  S_estopSignals.fetch_add(1);
}

// Each press or release of the button since the last call (the last one of several):
// logged, then given to the simulated safety board; or logged once that the bus has no
// simulated safety board to take it.
class EmergencyStopButtonReport {
public:
  // Compares the signal count with the one seen last time, so several signals between two calls
  // become one report. A press and a release within one pass raise the count by 2, and just the
  // release is logged and passed on. A signal that lands between the two loads is used at once and
  // reported again by the next call, which repeats the same button position.
  void Run(CAtEmLogging* log) {
    const std::uint32_t n = S_estopSignals.load();
    if (n == m_seen) return;
    m_seen = n;
    const bool pressed = S_estopLastSignal.load() == SIGUSR1;
    if (EcSimHasSafetyBoard()) {
      log->LogMsg("[E-STOP] The simulated safety board's e-stop button is %s (%s)", pressed ? "pressed" : "released",
                  pressed ? "SIGUSR1" : "SIGUSR2");
      EcSimPressEmergencyStopButton(pressed);
    } else if (!m_toldNone) {
      m_toldNone = true;
      log->LogMsg("[E-STOP] SIGUSR1 and SIGUSR2 press and release a simulated safety board's e-stop button; "
                  "this bus has none, so they are ignored");
    }
  }

private:
  std::uint32_t m_seen = 0;
  bool m_toldNone = false;
};

// Prints the text between two rules of its own length; it stays silent at verbosity 0 or without a
// log.
void Banner(CAtEmLogging* log, EC_T_INT verbose, const char* text) {
  if (verbose < 1 || log == nullptr) return;
  const std::string line(std::strlen(text), '=');
  log->LogMsg("%s", line.c_str());
  log->LogMsg("%s", text);
  log->LogMsg("%s", line.c_str());
}

// Ends the process at once (parameter file and slave set-up failures): what is
// queued for the kit's log is written first.
[[noreturn]] void ExitNow(int status) {
  // _Exit runs no destructors or atexit handlers and does not flush stdio, so both outputs have to
  // be written out by hand first.
  if (S_poLog != nullptr) S_poLog->Flush();
  std::fflush(stdout);
  std::_Exit(status);
}

void ShowJobTimes() {
  // Does nothing unless measuring is enabled, so the job thread can call it at its end without a
  // test of its own.
  if (S_bEnaPerfJobs) ecatPerfMeasShow(&S_TscMeasDesc, EC_PERF_ALL_SLOTS, S_aszMeasInfo, S_poLog);
}

// One kit job of the cycle, timed in its slot while job times are measured. A
// failure is logged with `failure` (format with the text and the code) unless
// the master is not configured yet or, for jobs where `linkLossQuiet`, the link
// is down.
EC_T_DWORD RunTimedJob(CAtEmLogging* log, EC_T_USER_JOB job, PerfSlot slot, EC_T_USER_JOB_PARMS* parms,
                       bool linkLossQuiet, const char* failure) {
  // The flag does not change while the thread runs, so a started slot is also ended.
  if (S_bEnaPerfJobs) ecatPerfMeasStart(&S_TscMeasDesc, slot);
  const EC_T_DWORD r = ecatExecJob(job, parms);
  // The slot is closed before the result is examined, which keeps the time spent on logging out of
  // the job's figures.
  if (S_bEnaPerfJobs) ecatPerfMeasEnd(&S_TscMeasDesc, slot);
  // With the link down, the receive and send jobs stay quiet because they pass linkLossQuiet as
  // true; eUsrJob_MasterTimer passes false, so the same code from it is logged. The caller gets
  // the code in either case.
  if (r != EC_E_NOERROR && r != EC_E_INVALIDSTATE && !(linkLossQuiet && r == EC_E_LINK_DISCONNECTED))
    log->LogError(failure, ecatGetText(r), static_cast<unsigned long>(r));
  return r;
}

// Requests a master state and lets the notification handler process its jobs.
EC_T_DWORD RequestState(EC_T_STATE state, CEmNotification* notification) {
  // The pending notification jobs are run even when the request failed, and the result returned is
  // that of the request alone. A null notification skips them.
  const EC_T_DWORD r = ecatSetMasterState(kStateTimeoutMs, state);
  if (notification) notification->ProcessNotificationJobs();
  return r;
}

EC_T_DWORD ConfigureDcm(CAtEmLogging* log, EC_T_INT verbose, EC_T_DWORD cycleUs, EC_T_DCM_MODE mode, EC_T_BOOL ctlOff) {
  // Distributed clocks are set up first, and a failure there returns before DCM is touched. Fields
  // not named here stay zero.
  EC_T_DC_CONFIGURE dc{};
  dc.dwTimeout = 12000;
  dc.dwDevLimit = 13;
  dc.dwSettleTime = 1500;
  dc.dwTotalBurstLength = 10000;
  // Gives 1 for MasterRefClock whatever the cycle; otherwise a 1000 us cycle gives 12 and a 500 us
  // cycle gives 6.
  dc.dwBurstBulk = mode == eDcmMode_MasterRefClock ? 1 : (cycleUs >= 1000 ? 12 : 6);
  dc.bAcycDistributionDisabled = mode != eDcmMode_Dcx ? EC_TRUE : EC_FALSE;
  EC_T_DWORD r = ecatDcConfigure(&dc);
  if (r != EC_E_NOERROR) {
    log->LogError("Cannot configure DC! (Result = 0x%x)", r);
    return r;
  }
  if (ctlOff && verbose >= 1) log->LogMsg("DCM control loop disabled for diagnosis!\n");
  // Two thirds of the cycle, in nanoseconds. The division is done in whole microseconds before the
  // scaling, so 1000 us gives 666 and then 666000 ns, not 666667.
  const EC_T_INT setVal = static_cast<EC_T_INT>((cycleUs * 2) / 3) * 1000;
  EC_T_DCM_CONFIG dcm{};
  dcm.eMode = mode;
  switch (mode) {
    case eDcmMode_Off: break;
    case eDcmMode_BusShift:
      // The second value is three tenths of the cycle in nanoseconds: 300000 for a 1000 us cycle.
      dcm.BusShift = {setVal, static_cast<EC_T_DWORD>(cycleUs * 1000u * 3u / 10u), EC_FALSE, ctlOff};
      break;
    case eDcmMode_MasterShift:
      // Here the second value is a fifth of the cycle in nanoseconds, 200000 for 1000 us.
      dcm.MasterShift = {setVal, cycleUs * 1000u / 5u, EC_FALSE, ctlOff};
      break;
    case eDcmMode_LinkLayerRefClock:
      dcm.LinkLayerRefClock = {setVal, 0, EC_FALSE, EC_FALSE};
      break;
    case eDcmMode_MasterRefClock:
      dcm.MasterRefClock = {setVal, 0, EC_FALSE, EC_FALSE};
      break;
    case eDcmMode_Dcx:
      // DCX takes the same numbers as MasterShift, filled in once and copied, so a change to one
      // has to be considered for both modes.
      dcm.MasterShift = {setVal, cycleUs * 1000u / 5u, EC_FALSE, ctlOff};
      dcm.Dcx = dcm.MasterShift;
      dcm.dwDcxExtClockTimeout = 1000;
      dcm.wDcxExtClockFixedAddr = 0;
      break;
    default:
      log->LogError("DCM mode is not supported!");
      return EC_E_NOTSUPPORTED;
  }
  r = ecatDcmConfigure(&dcm, 0);
  // A disabled feature gets hints on what to change, other failures get the plain error text. Both
  // codes go back to DCDemo, which then gives up the bring-up.
  if (r == EC_E_FEATURE_DISABLED) {
    log->LogError("Cannot configure DCM mode!");
    log->LogError("Start with -dcmmode off to run the DC demo without DCM, or prepare the ENI file to support the "
                  "requested DCM mode");
    log->LogError("In ET9000 for example, select under Advanced settings\\Distributed clocks DC in use and Slave Mode");
    log->LogError("to support BusShift and MasterRefClock modes.");
    log->LogError("Please refer to the class A manual for further information");
  } else if (r != EC_E_NOERROR) {
    log->LogError("Cannot configure DCM mode! %s (Result = 0x%x)", ecatGetText(r), r);
  }
  return r;
}

// Guards the status reads in DCDemo, both after a failed SAFEOP request and in the run loop; in
// the two modes named here ecatDcmGetStatus is not called.
bool DcmModeReportsStatus(EC_T_DCM_MODE mode) { return mode != eDcmMode_Off && mode != eDcmMode_LinkLayerRefClock; }

}  // namespace

// ---------------------------------------------------------------- application seam
void SetEcApplication(std::unique_ptr<EcApplication> app) {
  // Null brings back the default application. The previous one is destroyed here, so references
  // obtained from GetEcApplication become invalid, and the call must not overlap a running DCDemo.
  g_app = app ? std::move(app) : std::make_unique<ArmDriverApplication>();
}
// The reference is good until the next SetEcApplication; ownership stays with g_app.
EcApplication& GetEcApplication() { return *g_app; }

void InstallStopSignalHandlers() {
  // The flags stay zero, so SA_RESTART is off and a blocking system call can return early with
  // EINTR when a signal arrives.
  struct sigaction sa {};
  sa.sa_handler = &StopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal ends the program as Ctrl-C and SIGTERM do.
  sigaction(SIGHUP, &sa, nullptr);
  // Without these handlers the default action of SIGUSR1 and SIGUSR2 would end the process, so
  // they have to be in place before anyone signals the button.
  struct sigaction button {};
  button.sa_handler = &EmergencyStopButtonSignal;
  sigemptyset(&button.sa_mask);
  sigaction(SIGUSR1, &button, nullptr);
  sigaction(SIGUSR2, &button, nullptr);
}

EC_T_DWORD ProcessCounter() { return dwProcessCounter.load(); }

BusCycleCounts BusCycleCountsNow() {
  BusCycleCounts c;
  // Read first, with acquire order: whoever sees the new start time also sees the counters that
  // were zeroed before it. The counters themselves are relaxed and may come from neighbouring
  // cycles.
  c.startNs = S_busStartNs.load(std::memory_order_acquire);
  c.cycles = S_busCycles.load(std::memory_order_relaxed);
  c.overruns = S_busOverruns.load(std::memory_order_relaxed);
  c.skipped = S_busSkipped.load(std::memory_order_relaxed);
  return c;
}

// A loss adds 10 and a good cycle takes away 1, never going below zero. Five losses in a row give
// 10, 20, 30, 40 and 50, and the fifth returns the overload text; 50 good cycles then bring it
// back to 0. One loss in every 11 cycles just balances (+10, then ten times -1), so a rarer loss
// does not build up. The text returned is a literal, so the caller frees nothing.
const char* FrameLossCounter::Update(bool allFramesBack) {
  if (allFramesBack) {
    if (m_counter > 0) --m_counter;
    return nullptr;
  }
  m_counter += 10;
  if (m_counter >= 50) return "Error: System overload: Cycle time too short or huge jitter!";
  return "eUsrJob_ProcessAllRxFrames - not all previously sent frames are received/processed (frame loss)!";
}

// ---------------------------------------------------------------- hooks
EC_T_DWORD myAppInit(CAtEmLogging*, EC_T_INT) { return EC_E_NOERROR; }

EC_T_DWORD myAppPrepare(CAtEmLogging* poLog, EC_T_INT nVerbose) {
  // The logger gets its sink before the application's Prepare runs.
  zarnik::arm_driver::QnxLogger::Initialize(poLog);
  return g_app->Prepare(poLog, static_cast<EC_T_DWORD>(nVerbose));
}

EC_T_DWORD myAppFoeUpdate(CAtEmLogging*, EC_T_INT) {
  // Translates the application's outcome for DCDemo: 0 goes on to PREOP, 1 ends the run with
  // EC_E_NOTREADY, and 2 ends it as a failure. Other values are handed on unchanged.
  const EC_T_DWORD outcome = g_app->RunFirmwareUpdate();
  switch (outcome) {
    case 0: return EC_E_NOERROR;
    case 1: return EC_E_NOTREADY;
    case 2: return EC_E_ERROR;
    default: return outcome;
  }
}

EC_T_DWORD myAppSetup(CAtEmLogging* poLog, EC_T_INT nVerbose, EC_T_DWORD dwClntId) {
  return g_app->Setup(poLog, static_cast<EC_T_DWORD>(nVerbose), dwClntId);
}

EC_T_DWORD myAppWorkpd(CAtEmLogging*, EC_T_INT, EC_T_BYTE* pbyPDIn, EC_T_BYTE* pbyPDOut) {
  // Runs on the job thread, in SAFEOP as well as OP. The image pointers are renewed in each call,
  // before RunArmCycle can use them.
  g_app->SetPdoPointer(pbyPDIn, pbyPDOut);
  // In SAFEOP the application gets its pointers but no arm cycle; that needs OP and at least one
  // joint slave.
  if (ecatGetMasterState() == eEcatState_OP && g_app->HasJointSlaves()) g_app->RunArmCycle();
  // A separate load and store are enough in place of an atomic increment, because the job thread
  // is the one writer while it runs; DCDemo zeroes the counter before starting it.
  const EC_T_DWORD n = dwProcessCounter.load(std::memory_order_relaxed);
  // True at the first call and then at every 2000th, which is every 2 s with a 1000 us cycle.
  if (n % 2000 == 0) (void)ecatDcmResetStatus();  // statistics only; a refusal changes nothing
  dwProcessCounter.store(n + 1, std::memory_order_relaxed);
  return EC_E_NOERROR;
}

EC_T_DWORD myAppDiagnosis(CAtEmLogging*, EC_T_INT) {
  // Called from DCDemo's loop and not from the job thread, so a slow transaction delays that loop
  // and not the bus cycle.
  if (g_app->IsAllSlaveConnected()) g_app->RunTimeSdoTransaction();
  return EC_E_NOERROR;
}

EC_T_DWORD myAppNotify(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS*) {
  if (dwCode == 1 && S_poLog) S_poLog->LogMsg("Application notification code=%d received\n", static_cast<int>(dwCode));
  return EC_E_ERROR;
}

EC_T_DWORD ecatNotifyCallback(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms) {
  // pCallerData is the CEmNotification that DCDemo registered, so that object has to outlive the
  // registration.
  if (pParms == nullptr || pParms->pCallerData == nullptr) return EC_E_INVALIDPARM;
  // Application codes are passed on relative to their base: EC_NOTIFY_APP + 1 arrives in
  // myAppNotify as 1.
  if (dwCode >= EC_NOTIFY_APP && dwCode <= EC_NOTIFY_APP + 0xFFFF) return myAppNotify(dwCode - EC_NOTIFY_APP, pParms);
  return static_cast<CEmNotification*>(pParms->pCallerData)->ifNotify(dwCode, pParms);
}

// ---------------------------------------------------------------- job thread
EC_T_VOID tEcJobTask(EC_T_VOID* pvThreadParamDesc) {
  // Points to the static S_DemoThreadParam, not to a local of DCDemo, so it stays valid even for a
  // thread that outlasts the stop timeout.
  auto* p = static_cast<DemoThreadParam*>(pvThreadParamDesc);
  CAtEmLogging* log = p->pLogInst;
  // A refused CPU is reported; the job runs on without affinity.
  if (!BindThreadToCpu(nullptr, p->dwCpuIndex)) {
    log->LogError("Set job task affinity, invalid CPU index %d; the job task runs without affinity",
                  static_cast<int>(p->dwCpuIndex));
  } else if (p->dwCpuIndex != kNoCpu) {
    log->LogMsg("[THREAD INFO] Attaching EcJobTask to cpu %d", static_cast<int>(p->dwCpuIndex));
  }
  // The stack's pages are taken before the first cycle (the kit's minimum stack is 256 KiB).
  PrefaultStack(64 * 1024);
  // DCDemo waits for this flag before it configures the master. It is raised after the affinity
  // and the stack are dealt with, so that work does not fall into the first cycles.
  p->bThreadRunning.store(1);
  // The job's lines are rate-limited per site and handed to the asynchronous writer.
  const zarnik::arm_driver::CyclicLogScope cyclicLog;
  FrameLossCounter frameLoss;
  const EC_T_INT verbose = 0;
  // In the first pass there is no open cycle-time slot to end.
  bool cycleStarted = false;
  // Without a timing event the thread is its own clock (one wake-up per cycle).
  const bool selfPaced = p->pvTimingEvent == nullptr;
  // Microseconds to nanoseconds, widened to 64 bits before the multiplication: 1000 us becomes
  // 1000000 ns. The pacer is built in both modes but waited on just when selfPaced is true.
  CyclicSleeper pacer(static_cast<std::uint64_t>(p->dwBusCycleTimeUsec) * 1000ull, kBusCatchUpCycles);
  S_busCycles.store(0, std::memory_order_relaxed);
  S_busOverruns.store(0, std::memory_order_relaxed);
  S_busSkipped.store(0, std::memory_order_relaxed);
  pacer.Start();
  // The release store comes after the three zeroes, so a reader that sees this start time does not
  // combine it with counts from an earlier run.
  S_busStartNs.store(pacer.Stepper().StartTime(), std::memory_order_release);
  std::uint64_t reportedOverruns = 0;
  // The stop flag is tested once per pass, so a stop request lets the current cycle finish.
  while (p->bThreadShutdown.load() == 0) {
    if (selfPaced) {
      pacer.Wait();
    } else if (OsWaitForEvent(p->pvTimingEvent, kJobWaitTimeoutMs) != EC_E_NOERROR) {
      // No event within the timeout means no jobs this time; going back to the loop's head also
      // lets a stop request through when the events have ceased.
      continue;
    }
    if (S_bEnaPerfJobs) {
      // The slot runs from one wake-up to the next, so it measures the real cycle period and not
      // the work done in it.
      if (cycleStarted) ecatPerfMeasEnd(&S_TscMeasDesc, PERF_CycleTime);
      ecatPerfMeasStart(&S_TscMeasDesc, PERF_CycleTime);
      cycleStarted = true;
    }
    EC_T_USER_JOB_PARMS parms{};
    // Receiving comes first, so the application works on the inputs of the frames that have just
    // come back.
    const EC_T_DWORD r = RunTimedJob(log, eUsrJob_ProcessAllRxFrames, PERF_JOB_ProcessAllRxFrames, &parms, true,
                                     "ERROR: ecatExecJob( eUsrJob_ProcessAllRxFrames): %s (0x%lx)");
    // The flag in parms means something only after a successful job. After a failure the zeroed
    // record would read as a lost frame, so a disconnected link would count as system overload.
    if (r == EC_E_NOERROR) {
      const char* message = frameLoss.Update(parms.bAllCycFramesProcessed != EC_FALSE);
      if (message != nullptr) log->LogError("%s", message);
    }
    if (S_bEnaPerfJobs) ecatPerfMeasStart(&S_TscMeasDesc, PERF_myAppWorkpd);
    // The thread is already cycling before ecatConfigureMaster is called, so the image pointers
    // are fetched anew in each cycle and used in SAFEOP and OP alone.
    EC_T_BYTE* in = ecatGetProcessImageInputPtr();
    EC_T_BYTE* out = ecatGetProcessImageOutputPtr();
    const EC_T_STATE state = ecatGetMasterState();
    if (state == eEcatState_SAFEOP || state == eEcatState_OP) myAppWorkpd(log, verbose, in, out);
    if (S_bEnaPerfJobs) ecatPerfMeasEnd(&S_TscMeasDesc, PERF_myAppWorkpd);

    // The cyclic frames go out after myAppWorkpd, so outputs computed in this cycle leave in this
    // cycle. The acyclic frames are sent last, behind the time-critical ones.
    RunTimedJob(log, eUsrJob_SendAllCycFrames, PERF_JOB_SendAllCycFrames, nullptr, true,
                "ecatExecJob( eUsrJob_SendAllCycFrames,    EC_NULL ): %s (0x%lx)");
    RunTimedJob(log, eUsrJob_MasterTimer, PERF_JOB_MasterTimer, nullptr, false,
                "ecatExecJob(eUsrJob_MasterTimer, EC_NULL): %s (0x%lx)");
    RunTimedJob(log, eUsrJob_SendAcycFrames, PERF_JOB_SendAcycFrames, nullptr, true,
                "ecatExecJob(eUsrJob_SendAcycFrames, EC_NULL): %s (0x%lx)");
    // Counts the pass whether or not its jobs succeeded; waits that timed out do not get here.
    S_busCycles.fetch_add(1, std::memory_order_relaxed);
    if (selfPaced) {
      (void)pacer.Done();  // what it skipped is in the stepper's counts
      const DeadlineStepper& st = pacer.Stepper();
      // The stepper belongs to this thread; other threads read these atomic copies instead.
      S_busOverruns.store(st.Overruns(), std::memory_order_relaxed);
      S_busSkipped.store(st.Skipped(), std::memory_order_relaxed);
      // Warns in the cycle where the total has changed, not in each cycle after the first overrun.
      if (st.Overruns() != reportedOverruns) {
        reportedOverruns = st.Overruns();
        // Rate-limited per site, queued without waiting.
        spdlog::warn("[BUS CYCLE] overrun: {} overruns, {} cycles skipped in {} cycles", st.Overruns(), st.Skipped(),
                     st.Steps());
      }
    }
  }
  if (selfPaced) {
    const DeadlineStepper& st = pacer.Stepper();
    const std::uint64_t elapsedUs = (MonotonicNs() - st.StartTime()) / 1000ull;
    log->LogMsg("[THREAD INFO] Bus cycles: %llu in %llu us (%llu overruns, %llu cycles skipped)",
                static_cast<unsigned long long>(st.Steps()), static_cast<unsigned long long>(elapsedUs),
                static_cast<unsigned long long>(st.Overruns()), static_cast<unsigned long long>(st.Skipped()));
  }
  ShowJobTimes();
  // Has to stay the last action: once DCDemo reads 0 it deletes the thread handle and goes on to
  // take down the master and the job-time measurement.
  p->bThreadRunning.store(0);
}

// ---------------------------------------------------------------- bring-up
EC_T_DWORD DCDemo(CAtEmLogging* poLog, EC_T_CNF_TYPE eCnfType, const EC_T_BYTE* pbyCnfData, EC_T_DWORD dwCnfDataLen,
                  EC_T_DWORD dwBusCycleTimeUsec, EC_T_INT nVerbose, EC_T_DWORD dwDuration,
                  EC_T_LINK_PARMS* poLinkParms, EC_T_VOID* pvTimingEvent, EC_T_DWORD dwCpuIndex,
                  EC_T_BOOL bEnaPerfJobs, EC_T_LINK_PARMS* poLinkParmsRed, EC_T_OS_PARMS* poOsParms,
                  EC_T_DCM_MODE eDcmMode, EC_T_BOOL bCtlOff, const std::string& serialNumber,
                  const std::string& paramFile) {
  EC_T_DWORD dwRes = EC_E_NOERROR;
  std::unique_ptr<CEmNotification> notification;
  bool masterInitialised = false;
  // Decides how far the run goes: with a configuration file, DCM is set up and the bus is taken to
  // OP; otherwise it stays in PREOP.
  const bool withEni = eCnfType == eCnfType_Filename;

  std::printf("dwBusCycleTimeUsec: %d\n", static_cast<int>(dwBusCycleTimeUsec));
  std::fflush(stdout);
  // These statics are filled in before the job thread exists, so it finds them complete.
  S_poLog = poLog;
  S_bEnaPerfJobs = bEnaPerfJobs;
  S_pvTimingEvent = pvTimingEvent;
  arm_serial_number = serialNumber;
  arm_driver_param_filename = paramFile;
  dwProcessCounter.store(0);

  auto fail = [&](EC_T_DWORD r) { dwRes = r; };

  // The loop runs once; a break in the bring-up leads to the shutdown part, with the error code in
  // dwRes. The shutdown then goes by masterInitialised, S_dwClntId and S_pvtJobThread to undo what
  // had been reached.
  do {
    // 2. Main thread scheduling.
    if (!OsSetThreadPriority(kMainPriority)) {
      std::printf("ERROR - cannot change scheduling policy!\nroot privilege is required or realtime group has to be "
                  "joined!\nRunning at normal priority.\n");
      std::fflush(stdout);
    }
    // 3. Polling mode only.
    if (poLinkParms == nullptr || poLinkParms->eLinkMode != EcLinkMode_POLLING) {
      poLog->LogError("Error: Link layer in 'interrupt' mode is not supported by stagehand. Please select 'polling' "
                      "mode.");
      fail(EC_E_INVALIDPARM);
      break;
    }
    // 4. CPU.
    if (!BindThreadToCpu(nullptr, dwCpuIndex)) {
      poLog->LogError("Error: Set thread affinity, invalid CPU index %d; the master runs without affinity",
                      static_cast<int>(dwCpuIndex));
    } else if (dwCpuIndex != kNoCpu) {
      poLog->LogMsg("[THREAD INFO] Attaching EtherCAT master to CPU %d", static_cast<int>(dwCpuIndex));
    }
    // 5. Notification handler and job-time measurement.
    notification.reset(new (std::nothrow) CEmNotification(0, poLog));
    // The nothrow form of new gives null when memory is short, so the failure can be returned as a
    // code.
    if (!notification) {
      fail(EC_E_NOMEMORY);
      break;
    }
    notification->Verbose(static_cast<EC_T_DWORD>(nVerbose));
    // Measuring has to be ready before the job thread starts, because its first cycle already
    // opens slots.
    if (S_bEnaPerfJobs) {
      (void)ecatPerfMeasInit(&S_TscMeasDesc, 0, PERF_SlotCount);  // the slot count is within the kit's limit
      ecatPerfMeasEnable(&S_TscMeasDesc);
    }
    // 6.
    dwRes = myAppInit(poLog, nVerbose);
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("myAppInit failed, error code: 0x%x", dwRes);
      break;
    }
    // 7. Master.
    Banner(poLog, nVerbose, "Initialize EtherCAT Master");
    EC_T_INIT_MASTER_PARMS init{};
    init.dwSignature = EC_MASTER_PARMS_SIGNATURE;
    init.dwSize = sizeof init;
    init.pOsParms = poOsParms;
    init.pLinkParms = poLinkParms;
    init.pLinkParmsRed = poLinkParmsRed;
    init.dwBusCycleTimeUsec = dwBusCycleTimeUsec;
    init.dwMaxBusSlaves = 256;
    init.dwMaxQueuedEthFrames = 32;
    init.dwMaxSlaveCmdPerFrame = 32;
    // Below a 1000 us cycle a single frame is allowed per cycle, from 1000 us on three: 500 gives
    // 1 and 1000 gives 3.
    init.dwMaxSentQueuedFramesPerCycle = dwBusCycleTimeUsec < 1000 ? 1 : 3;
    init.dwEcatCmdMaxRetries = 5;
    init.dwEoETimeout = 1000;
    init.dwFoEBusyTimeout = 250;
    init.dwLogLevel = static_cast<EC_T_DWORD>(nVerbose);
    init.pLogging = poLog;
    dwRes = ecatInitMaster(&init);
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("Cannot initialize EtherCAT-Master! (Result = %s 0x%x)", ecatGetText(dwRes), dwRes);
      break;
    }
    // From here on the shutdown part has to request INIT and de-initialise the master.
    masterInitialised = true;
    // 8. Parameter file.
    if (!g_app->Init(paramFile, poLog)) ExitNow(1);
    // 9. Job thread.
    S_DemoThreadParam.bThreadRunning.store(0);
    S_DemoThreadParam.bThreadShutdown.store(0);
    S_DemoThreadParam.pLogInst = poLog;
    S_DemoThreadParam.pNotInst = notification.get();
    S_DemoThreadParam.dwCpuIndex = dwCpuIndex;
    S_DemoThreadParam.dwBusCycleTimeUsec = dwBusCycleTimeUsec;
    S_DemoThreadParam.pvTimingEvent = pvTimingEvent;
    poLog->LogMsg("[THREAD INFO] Running tEcJobTask at priority %d", static_cast<int>(kJobPriority));
    // The thread must be cycling before the configuration and the state requests below, since the
    // jobs that send and receive frames are executed there.
    S_pvtJobThread = OsCreateThread("tEcJobTask", tEcJobTask, kJobPriority, kBusThreadStack, &S_DemoThreadParam);
    {
      // Polls every 10 ms for up to 2 s. A null thread handle skips the wait and ends in the same
      // timeout error below.
      CEcTimer startTimeout(2000);
      while (S_pvtJobThread != nullptr && !startTimeout.IsElapsed() && S_DemoThreadParam.bThreadRunning.load() == 0)
        OsSleep(10);
    }
    if (S_DemoThreadParam.bThreadRunning.load() == 0) {
      poLog->LogError("Timeout starting JobTask");
      fail(EC_E_TIMEOUT);
      break;
    }
    // 10. Configuration.
    dwRes = ecatConfigureMaster(eCnfType, pbyCnfData, dwCnfDataLen);
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("Cannot configure EtherCAT-Master! %s (Result = 0x%x)", ecatGetText(dwRes), dwRes);
      break;
    }
    // 11. Distributed clocks.
    if (withEni) {
      dwRes = ConfigureDcm(poLog, nVerbose, dwBusCycleTimeUsec, eDcmMode, bCtlOff);
      if (dwRes != EC_E_NOERROR) break;
    }
    // 12. Notifications.
    EC_T_REGISTERRESULTS reg{};
    dwRes = ecatRegisterClient(ecatNotifyCallback, notification.get(), &reg);
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("Cannot register client! (Result = 0x%x)", dwRes);
      break;
    }
    S_dwClntId = reg.dwClntId;
    notification->SetClientID(S_dwClntId);
    // 13. Bus scan.
    if (nVerbose >= 2) {
      const EC_T_DWORD scan = ecatScanBus(10000);
      // The scan is for information: a mismatch or a crossed line still has the slaves listed, and
      // other failures are logged without ending the bring-up.
      if (scan == EC_E_NOERROR || scan == EC_E_BUSCONFIG_MISMATCH || scan == EC_E_LINE_CROSSED) {
        PrintSlaveInfos(0, poLog);
      } else {
        poLog->LogError("Cannot scan bus: %s (0x%lx)", ecatGetText(scan), static_cast<unsigned long>(scan));
      }
    }
    // 14. MAC address.
    if (nVerbose >= 1) {
      ETHERNET_ADDRESS mac{};
      const EC_T_DWORD r = ecatGetSrcMacAddress(&mac);
      if (r != EC_E_NOERROR) poLog->LogError("Cannot get MAC address! (Result = 0x%x)", r);
      poLog->LogMsg("EtherCAT network adapter MAC: %02X-%02X-%02X-%02X-%02X-%02X", mac.b[0], mac.b[1], mac.b[2],
                    mac.b[3], mac.b[4], mac.b[5]);
    }
    // 15. INIT.
    Banner(poLog, nVerbose, "Start EtherCAT Master");
    dwRes = RequestState(eEcatState_INIT, notification.get());
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("Cannot start set master state to INIT (Result = %s (0x%lx))", ecatGetText(dwRes),
                      static_cast<unsigned long>(dwRes));
      break;
    }
    // 16.
    dwRes = myAppPrepare(poLog, nVerbose);
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("myAppPrepare failed, error code: 0x%x", dwRes);
      break;
    }
    // 17. Firmware.
    dwRes = myAppFoeUpdate(poLog, nVerbose);
    // EC_E_ERROR alone counts as a failed update here.
    if (dwRes == EC_E_ERROR) {
      poLog->LogError("myAppFoeUpdate failed, error code: 0x%x", dwRes);
      break;
    }
    // dwRes keeps EC_E_NOTREADY, so after the normal shutdown the caller can tell a needed repower
    // from a completed run.
    if (dwRes == EC_E_NOTREADY) break;  // images wait for a repower
    dwRes = EC_E_NOERROR;
    // 18. PREOP.
    dwRes = RequestState(eEcatState_PREOP, notification.get());
    if (dwRes != EC_E_NOERROR) {
      poLog->LogError("Cannot start set master state to PREOP (Result = %s (0x%lx))", ecatGetText(dwRes),
                      static_cast<unsigned long>(dwRes));
      break;
    }
    if (!withEni) {
      // 19. Generated configuration: the run stays in PREOP.
      if (nVerbose >= 1) poLog->LogMsg("No ENI file provided. EC-Master started with generated ENI file.");
    } else {
      // 20.
      dwRes = myAppSetup(poLog, nVerbose, S_dwClntId);
      // Setup has to be finished before SAFEOP is requested: in that state the job thread begins
      // to call myAppWorkpd on the same application object.
      if (dwRes != EC_E_NOERROR) {
        poLog->LogError("myAppSetup failed, error code: 0x%x", dwRes);
        break;
      }
      // 21. SAFEOP.
      dwRes = RequestState(eEcatState_SAFEOP, notification.get());
      if (dwRes != EC_E_NOERROR) {
        poLog->LogError("Cannot start set master state to SAFEOP (Result = %s (0x%lx))", ecatGetText(dwRes),
                        static_cast<unsigned long>(dwRes));
        // The clock status is read as a possible explanation for the refusal; dwRes keeps the
        // error of the state request.
        if (DcmModeReportsStatus(eDcmMode)) {
          EC_T_DWORD status = 0;
          EC_T_INT cur = 0, avg = 0, max = 0;
          const EC_T_DWORD r = ecatDcmGetStatus(&status, &cur, &avg, &max);
          if (r != EC_E_NOERROR) poLog->LogError("Cannot get DCM status! %s (0x%08X)\n", ecatGetText(r), r);
          else if (status != EC_E_NOERROR) poLog->LogError("DCM Status: %s (0x%08X)\n", ecatGetText(status), status);
        }
        break;
      }
      // 22. OP.
      dwRes = RequestState(eEcatState_OP, notification.get());
      if (dwRes != EC_E_NOERROR) {
        poLog->LogError("Cannot start set master state to OP (Result = %s (0x%lx))", ecatGetText(dwRes),
                        static_cast<unsigned long>(dwRes));
        break;
      }
    }
    // 23.
    if (S_bEnaPerfJobs) {
      poLog->LogMsg("%s", "");
      poLog->LogMsg("Job times during startup <INIT> to <%s>:", ecatStateToStr(ecatGetMasterState()));
      ShowJobTimes();
      poLog->LogMsg("%s", "");
      // Clears the startup figures, so later reports cover the run loop alone.
      ecatPerfMeasReset(&S_TscMeasDesc, EC_PERF_ALL_SLOTS);
    }
    // 24. Run loop.
    CEcTimer runTimer;
    // With a duration of 0 the timer is not started, and the loop then ends only when bRun is
    // cleared.
    if (dwDuration != 0) runTimer.Start(dwDuration);
    CEcTimer statusTimer;
    CEcTimer jobTimesTimer(5000);
    bool firstDcmStatus = true;
    EmergencyStopButtonReport estopReport;
    while (bRun.load() != 0 && !(runTimer.IsStarted() && runTimer.IsElapsed())) {
      estopReport.Run(poLog);
      if (nVerbose >= 2 && S_bEnaPerfJobs && jobTimesTimer.IsElapsed()) {
        ShowJobTimes();
        jobTimesTimer.Restart();
      }
      (void)myAppDiagnosis(poLog, nVerbose);  // always 0; its messages are its own
      if (withEni && DcmModeReportsStatus(eDcmMode)) {
        bool print = false;
        // The status timer is not started before the first pass, so that pass may print at once;
        // after it, a line comes every 5000 ms at verbosity 3 or more.
        if (!statusTimer.IsStarted() || statusTimer.IsElapsed()) {
          statusTimer.Start(5000);
          print = nVerbose >= 3;
        }
        EC_T_DWORD status = 0;
        EC_T_INT cur = 0, avg = 0, max = 0;
        std::int64_t stamp = 0;
        bool readFailed = false;
        const bool dcx = eDcmMode == eDcmMode_Dcx;
        const EC_T_DWORD r = ecatDcmGetStatus(&status, &cur, &avg, &max);
        if (r == EC_E_NOERROR) {
          if (firstDcmStatus)
            poLog->LogMsg("DCM during startup (<INIT> to <%s>)", ecatStateToStr(ecatGetMasterState()));
          // EC_E_NOTREADY and EC_E_BUSY are left out of the log just like success.
          if (status != EC_E_NOERROR && status != EC_E_NOTREADY && status != EC_E_BUSY)
            poLog->LogMsg("DCM Status: %s (0x%08X)\n", ecatGetText(status), status);
          if (print) poLog->LogMsg("DCM Diff(ns): Cur=%7d, Avg=%7d, Max=%7d", cur, avg, max);
        } else {
          readFailed = true;
          const EC_T_STATE s = ecatGetMasterState();
          // Outside SAFEOP and OP a failed read is not logged, though it still counts as failed
          // for the reset below.
          if (s == eEcatState_SAFEOP || s == eEcatState_OP)
            poLog->LogError("Cannot get DCM status! %s (0x%08X)\n", ecatGetText(r), r);
        }
        if (dcx) {
          // Reuses the variables of the DCM read, whose values have been logged by now.
          const EC_T_DWORD rx = ecatDcxGetStatus(&status, &cur, &avg, &max, &stamp);
          if (rx == EC_E_NOERROR) {
            if (firstDcmStatus)
              poLog->LogMsg("DCX during startup (<INIT> to <%s>)", ecatStateToStr(ecatGetMasterState()));
            if (status != EC_E_NOERROR && status != EC_E_NOTREADY && status != EC_E_BUSY)
              poLog->LogMsg("DCX Status: %s (0x%08X)\n", ecatGetText(status), status);
            // The time stamp is cut to its low 32 bits to fit the format: 4294967301, which is
            // 2^32 + 5, prints as 5.
            if (print)
              poLog->LogMsg("DCX Diff(ns): Cur=%7d, Avg=%7d, Max=%7d, TimeStamp=%7d", cur, avg, max,
                            static_cast<int>(static_cast<std::uint32_t>(stamp)));
          } else {
            readFailed = true;
            const EC_T_STATE s = ecatGetMasterState();
            if (s == eEcatState_SAFEOP || s == eEcatState_OP)
              poLog->LogError("Cannot get DCX status! %s (0x%08X)\n", ecatGetText(rx), rx);
          }
        }
        // Separates the startup statistics from those of the run. The chance comes once, in the
        // first pass, and is passed over if a status read failed there.
        if (firstDcmStatus && !readFailed) (void)ecatDcmResetStatus();  // statistics only
        firstDcmStatus = false;
      }
      notification->ProcessNotificationJobs();
      // Sets the pace of the loop: a stop request, a button signal or a notification job waits
      // about 5 ms plus the work of one pass.
      OsSleep(5);
    }
    estopReport.Run(poLog);  // a press or release that came in the last pass
    if (S_bEnaPerfJobs) {
      poLog->LogMsg("%s", "");
      poLog->LogMsg("Job times before shutdown");
      ShowJobTimes();
    }
  } while (false);

  // Shutdown.
  Banner(poLog, nVerbose, "Shutdown EtherCAT Master");
  // INIT is requested while the job thread still cycles, because the state change needs its
  // frames. The client is unregistered next, then the thread is told to stop, and the master is
  // de-initialised after that.
  if (masterInitialised) {
    const EC_T_DWORD r = RequestState(eEcatState_INIT, notification.get());
    if (r != EC_E_NOERROR) {
      poLog->LogError("Cannot stop EtherCAT-Master! %s (0x%lx)", ecatGetText(r), static_cast<unsigned long>(r));
      // An error from the run itself takes precedence; the failed stop is returned only after an
      // otherwise good run.
      if (dwRes == EC_E_NOERROR) dwRes = r;
    }
  }
  if (S_dwClntId != 0) {
    const EC_T_DWORD r = ecatUnregisterClient(S_dwClntId);
    if (r != EC_E_NOERROR)
      poLog->LogError("Cannot unregister client! %s (0x%lx)", ecatGetText(r), static_cast<unsigned long>(r));
    S_dwClntId = 0;
  }
  if (S_pvtJobThread != nullptr) {
    // Seen at the head of the job loop, so the thread first finishes its current cycle or event
    // wait.
    S_DemoThreadParam.bThreadShutdown.store(1);
    CEcTimer stopTimeout(2000);
    while (S_DemoThreadParam.bThreadRunning.load() != 0 && !stopTimeout.IsElapsed()) OsSleep(10);
    if (S_DemoThreadParam.bThreadRunning.load() == 0) {
      OsDeleteThreadHandle(S_pvtJobThread);
    } else {
      // The thread still cycles: it is left running and its handle kept, so
      // nothing is released under it.
      poLog->LogError("Timeout stopping JobTask");
    }
    S_pvtJobThread = nullptr;
  }
  if (masterInitialised) {
    const EC_T_DWORD r = ecatDeinitMaster();
    if (r != EC_E_NOERROR)
      poLog->LogError("Cannot de-initialize EtherCAT-Master! %s (0x%lx)", ecatGetText(r), static_cast<unsigned long>(r));
  }
  if (S_bEnaPerfJobs) ecatPerfMeasDeinit(&S_TscMeasDesc);
  // Released after the client is unregistered, since the callback reaches this object through
  // pCallerData.
  notification.reset();
  return dwRes;
}

}  // namespace stagehand
