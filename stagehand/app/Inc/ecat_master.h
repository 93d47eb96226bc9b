#pragma once
// Master bring-up and cyclic job of stagehand: DCDemo steps the EtherCAT
// master through INIT, PREOP, SAFEOP and OP, keeps the bus running for the
// run time and takes everything down again; the job thread tEcJobTask runs one
// bus cycle per timing source wake-up.
//
// Timing source: without the auxiliary clock the job thread is its own clock:
// it sleeps until the absolute deadline of each bus cycle on CLOCK_MONOTONIC
// (deadline_stepper.h), so one wake-up runs the cycle. A cycle that ends after
// the next deadline is an overrun: the deadlines that passed meanwhile are
// skipped whole (kBusCatchUpCycles is 0) and the next cycle runs on the next
// deadline of the same grid, so nothing drifts. Cycles are not run back to back
// to catch up: such a cycle could never carry helmsman's answer to the state
// before it and would count as a missed command. Overruns and skipped cycles
// are counted (BusCycleCountsNow), reported from the job thread through the
// rate-limited log and summed up at shutdown.
// With the auxiliary clock its thread signals the timing event once per cycle
// and the job thread waits for it (one hand-off).
//
// What the bring-up drives beside the master - the slave manager and the arm
// driver - is reached through EcApplication (SetEcApplication); the program's
// application is the slave manager's set-up (slave_application.h), on which
// the arm driver builds.
//
// Linux mapping: the job thread waits for the timing event with a time-out of
// kJobWaitTimeoutMs and tests its shutdown request after every wait; the main
// thread's FIFO priority 20 is requested and, when refused, logged and
// dropped; CPU binding uses the run mask 1 << (CPU index % 32).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "EcKit.h"

namespace stagehand {

// The slave manager and arm driver as the bring-up sees them. Called from the
// main thread unless said otherwise.
class EcApplication {
public:
  virtual ~EcApplication() = default;
  // Loads and checks the arm driver parameter file; false ends the process
  // with exit status 1.
  virtual bool Init(const std::string& paramFile, CAtEmLogging* log) = 0;
  // Creates the arm driver and hands over the kit's logging object.
  virtual EC_T_DWORD Prepare(CAtEmLogging* log, EC_T_DWORD verbosity) = 0;
  // Firmware update with the master in INIT: 0 nothing to do, 1 images
  // downloaded and waiting for a repower, 2 update error, other values passed on.
  virtual EC_T_DWORD RunFirmwareUpdate() = 0;
  // Slave set-up in PREOP (scan, parameters, version file, identity, hand-over
  // to the arm driver); may end the process with exit status 1.
  virtual EC_T_DWORD Setup(CAtEmLogging* log, EC_T_DWORD verbosity, EC_T_DWORD clientId) = 0;
  // Job thread, each cycle in SAFEOP and OP: the process images of the cycle.
  virtual void SetPdoPointer(const EC_T_BYTE* input, EC_T_BYTE* output) = 0;
  // Job thread: whether the arm cycle can run (at least one joint slave).
  virtual bool HasJointSlaves() const = 0;
  // Job thread, each cycle in OP with joint slaves: one arm cycle.
  virtual void RunArmCycle() = 0;
  // Diagnosis pass every 5 ms.
  virtual bool IsAllSlaveConnected() = 0;
  virtual void RunTimeSdoTransaction() = 0;
};

// Installs the application the bring-up drives (null: the arm driver application, ArmDriverApplication).
void SetEcApplication(std::unique_ptr<EcApplication> app);
EcApplication& GetEcApplication();

// Run flag of the program: 1 from the start of main; cleared by SIGINT and
// SIGTERM, which end the run loop the normal way.
extern std::atomic<int> bRun;
// SIGINT, SIGTERM and SIGHUP (a closed terminal) handlers that only clear bRun; and
// SIGUSR1 and SIGUSR2, which press and release the simulated safety board's e-stop
// button: the run loop (every 5 ms) logs each ("[E-STOP] ...") and then moves the button
// (EcSimPressEmergencyStopButton).
void InstallStopSignalHandlers();

constexpr EC_T_DWORD kJobWaitTimeoutMs = 100;
// Passed deadlines run at once after an overrun (more are skipped): none, since
// a cycle run right after the one before cannot have helmsman's answer to it.
constexpr std::uint32_t kBusCatchUpCycles = 0;
constexpr EC_T_DWORD kJobPriority = 99;
constexpr EC_T_DWORD kMainPriority = 20;
constexpr EC_T_DWORD kBusThreadStack = 16 * 1024;
constexpr EC_T_DWORD kStateTimeoutMs = 15000;

// Job-time measurement slots.
enum PerfSlot : EC_T_DWORD {
  PERF_JOB_ProcessAllRxFrames = 0,
  PERF_JOB_SendAllCycFrames = 1,
  PERF_JOB_MasterTimer = 2,
  PERF_JOB_SendAcycFrames = 3,
  PERF_CycleTime = 4,
  PERF_myAppWorkpd = 5,
  PERF_DCM_Logfile = 6,
  PERF_SlotCount = 7,
};
extern const EC_T_CHAR* const S_aszMeasInfo[PERF_SlotCount];

// The job thread's parameter block.
struct DemoThreadParam {
  std::atomic<EC_T_DWORD> bThreadRunning{0};
  std::atomic<EC_T_DWORD> bThreadShutdown{0};
  // Null: the job thread paces itself on absolute deadlines of the bus cycle.
  EC_T_VOID* pvTimingEvent = nullptr;
  EC_T_DWORD dwCpuIndex = 0;
  CAtEmLogging* pLogInst = nullptr;
  CEmNotification* pNotInst = nullptr;
  EC_T_DWORD dwBusCycleTimeUsec = 0;
};

// The bring-up (pvTimingEvent null: the job thread paces itself on the bus cycle).
// Returns EC_E_NOERROR after a clean run, else a kit result code.
EC_T_DWORD DCDemo(CAtEmLogging* poLog, EC_T_CNF_TYPE eCnfType, const EC_T_BYTE* pbyCnfData, EC_T_DWORD dwCnfDataLen,
                  EC_T_DWORD dwBusCycleTimeUsec, EC_T_INT nVerbose, EC_T_DWORD dwDuration,
                  EC_T_LINK_PARMS* poLinkParms, EC_T_VOID* pvTimingEvent, EC_T_DWORD dwCpuIndex,
                  EC_T_BOOL bEnaPerfJobs, EC_T_LINK_PARMS* poLinkParmsRed, EC_T_OS_PARMS* poOsParms,
                  EC_T_DCM_MODE eDcmMode, EC_T_BOOL bCtlOff, const std::string& serialNumber,
                  const std::string& paramFile);

// Job thread body (argument: DemoThreadParam).
EC_T_VOID tEcJobTask(EC_T_VOID* pvThreadParamDesc);
// Registered with the kit; caller data is the notification handler.
EC_T_DWORD ecatNotifyCallback(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms);

// Application hooks of the bring-up.
EC_T_DWORD myAppInit(CAtEmLogging* poLog, EC_T_INT nVerbose);
EC_T_DWORD myAppPrepare(CAtEmLogging* poLog, EC_T_INT nVerbose);
EC_T_DWORD myAppFoeUpdate(CAtEmLogging* poLog, EC_T_INT nVerbose);
EC_T_DWORD myAppSetup(CAtEmLogging* poLog, EC_T_INT nVerbose, EC_T_DWORD dwClntId);
EC_T_DWORD myAppWorkpd(CAtEmLogging* poLog, EC_T_INT nVerbose, EC_T_BYTE* pbyPDIn, EC_T_BYTE* pbyPDOut);
EC_T_DWORD myAppDiagnosis(CAtEmLogging* poLog, EC_T_INT nVerbose);
EC_T_DWORD myAppNotify(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms);

// Frame-loss bookkeeping of the job thread: all frames back lowers the
// counter by 1 (not below 0); missing frames raise it by 10 and report
// "Error: System overload: ..." from 50 on, else the frame-loss message.
class FrameLossCounter {
public:
  // Returns the message to log, or nullptr.
  const char* Update(bool allFramesBack);
  EC_T_DWORD Value() const { return m_counter; }

private:
  EC_T_DWORD m_counter = 0;
};

// Counts of the bring-up's cyclic work (for diagnosis and tests).
EC_T_DWORD ProcessCounter();

// The job thread's bus cycles since it started pacing itself: cycles run,
// overruns (cycles that ended after the next deadline), deadlines skipped.
struct BusCycleCounts {
  std::uint64_t cycles = 0;
  std::uint64_t overruns = 0;
  std::uint64_t skipped = 0;
  std::uint64_t startNs = 0;  // CLOCK_MONOTONIC time of the pacing start
};
BusCycleCounts BusCycleCountsNow();

}  // namespace stagehand
