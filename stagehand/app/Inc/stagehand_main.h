#pragma once
// Start and end of stagehand: command line, the kit's logging, the timing
// source of the bus cycle, the bring-up (ecat_master.h) and the release of
// everything created.
//
// Process result: 0 after a clean run, -1 (255 to the shell) when the
// bring-up failed or ended early, -2 (254) on a command-line error. Parameter
// file and slave set-up failures end the process with status 1.
//
// Timing source: the auxiliary clock (-auxclk) signals an event once per bus
// cycle; without it the job thread sleeps to the absolute deadline of every
// bus cycle itself, so no separate timing thread wakes it (ecat_master.h).
// The system clock period and the process ability for it do not exist on
// Linux (its high-resolution timers need no change).
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "EcKit.h"
#include "select_link_layer.h"

namespace stagehand {

constexpr EC_T_DWORD kLoggerPriority = 10;
constexpr EC_T_DWORD kMinBusCycleUsec = 10;
constexpr int kResultOk = 0;
constexpr int kResultFailed = -1;
constexpr int kResultSyntax = -2;
// CPU index meaning "no affinity" (the default: without -a no thread is bound to a CPU).
constexpr EC_T_DWORD kNoCpu = 0xFFFFFFFFu;

// Memory of a real-time run: every page of the process locked now and from
// now on (mlockall), heap kept by the process once freed and a reserve of
// kHeapReserveBytes touched once; threads made afterwards get stacks of
// kDefaultThreadStack. Logged; a refusal is logged and the run carries on
// (false).
constexpr std::size_t kHeapReserveBytes = 8u * 1024u * 1024u;
constexpr std::size_t kDefaultThreadStack = 1024u * 1024u;
bool LockAndPrefaultMemory(CAtEmLogging& log);
// Touches `bytes` of the calling thread's stack below the caller's frame, so a
// cyclic thread takes its stack faults before its first cycle.
void PrefaultStack(std::size_t bytes);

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

struct MainOptions {
  // Pause before a failed process ends.
  EC_T_DWORD failurePauseMs = 5000;
};

// The whole program; argv[0] is the program name.
int StagehandMain(int argc, char** argv, const MainOptions& options = MainOptions());

}  // namespace stagehand
