#pragma once
// Start and end of stagehand: command line, the kit's logging, the timing
// thread that paces the bus cycle, the bring-up (ecat_master.h) and the
// release of everything created.
//
// Process result: 0 after a clean run, -1 (255 to the shell) when the
// bring-up failed or ended early, -2 (254) on a command-line error. Parameter
// file and slave set-up failures end the process with status 1.
//
// Linux mapping of the timing thread: FIFO priority 100 becomes 99; the
// system clock period and the process ability for it do not exist (no-ops);
// every wait for the thread has a time-out (kTimingWaitTimeoutMs).
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "EcKit.h"
#include "select_link_layer.h"

namespace stagehand {

constexpr EC_T_DWORD kTimingPriority = 100;
constexpr EC_T_DWORD kLoggerPriority = 10;
constexpr EC_T_DWORD kTimingWaitTimeoutMs = 2000;
constexpr EC_T_DWORD kMinBusCycleUsec = 10;
constexpr int kResultOk = 0;
constexpr int kResultFailed = -1;
constexpr int kResultSyntax = -2;
// CPU index meaning "no affinity" (the default: without -a no thread is bound to a CPU).
constexpr EC_T_DWORD kNoCpu = 0xFFFFFFFFu;

// Binds the thread (null: the calling one) to the CPU; true without doing anything for kNoCpu.
bool BindThreadToCpu(EC_T_VOID* thread, EC_T_DWORD cpu);

struct CommandLine {
  std::string eniFile;
  std::string paramFile;
  std::string serialNumber;
  std::string logPrefix;
  EC_T_DWORD durationMs = 120000;
  EC_T_DWORD busCycleUsec = 1000;
  bool auxClock = false;
  EC_T_DWORD auxClockPeriodUsec = 0;
  EC_T_DWORD cpuIndex = kNoCpu;
  EC_T_DWORD verbosity = 3;
  bool perf = false;
  EC_T_DCM_MODE dcmMode = eDcmMode_BusShift;
  bool ctlOff = false;
  // Main link first, redundancy link second.
  std::vector<LinkParmsPtr> links;
  // The arguments joined by blanks (at most 511 characters), for the log.
  std::string fullLine;
  // "-h" or "--help" was given: only the usage text is wanted.
  bool help = false;
};

// Parses the program arguments (without the program name). kResultOk, or
// kResultSyntax after a message for the error found.
int ParseCommandLine(const std::vector<std::string>& args, CommandLine& cmd);

// Prints the usage text through OsDbgMsg.
void ShowSyntax();
// Writes the same usage text to out (standard output for "-h" and "--help").
void PrintHelp(std::FILE* out);

// The block shared by main and the timing thread.
struct TimingTaskDesc {
  EC_T_VOID* pvTimingEvent = nullptr;
  std::atomic<EC_T_DWORD> dwBusCycleTimeUsec{0};
  std::atomic<EC_T_DWORD> bShutdown{0};
  std::atomic<EC_T_DWORD> bIsRunning{0};
  EC_T_DWORD bAuxClk = 0;
  EC_T_DWORD dwReserved = 0;
  EC_T_DWORD dwCpuIndex = 0;
};
// Timing thread body: one signal of the timing event per bus cycle.
EC_T_VOID tEcTimingTask(EC_T_VOID* pvThreadParamDesc);

struct MainOptions {
  // Pause before a failed process ends.
  EC_T_DWORD failurePauseMs = 5000;
};

// The whole program; argv[0] is the program name.
int StagehandMain(int argc, char** argv, const MainOptions& options = MainOptions());

}  // namespace stagehand
