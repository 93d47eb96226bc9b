#include "stagehand_main.h"

#include <alloca.h>
#include <malloc.h>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "ecat_master.h"

namespace stagehand {

namespace {

constexpr const char* kProgramName = "stagehand";
constexpr std::size_t kMaxFullLine = 511;

bool Is(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

int SyntaxError(const char* fmt, const char* what) {
  OsDbgMsg(fmt, what);
  return kResultSyntax;
}

struct DcmWord {
  const char* word;
  EC_T_DCM_MODE mode;
};
constexpr DcmWord kDcmWords[] = {{"off", eDcmMode_Off},
                                 {"busshift", eDcmMode_BusShift},
                                 {"mastershift", eDcmMode_MasterShift},
                                 {"masterrefclock", eDcmMode_MasterRefClock},
                                 {"linklayerrefclock", eDcmMode_LinkLayerRefClock},
                                 {"dcx", eDcmMode_Dcx}};

}  // namespace

bool LockAndPrefaultMemory(CAtEmLogging& log) {
  // Threads made from now on (DDS, logging) get a bounded stack: a locked stack
  // is resident as a whole.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    (void)pthread_attr_setstacksize(&attr, kDefaultThreadStack);  // a refused size keeps the default
    (void)pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    log.LogMsg("[MEMORY] Cannot lock the memory (mlockall: %s); pages stay pageable, the run carries on",
               std::strerror(errno));
    return false;
  }
  // Freed heap stays with the process (no trimming, no mapping per block), so the
  // reserve touched here serves later allocations without page faults.
  (void)mallopt(M_TRIM_THRESHOLD, -1);
  (void)mallopt(M_MMAP_MAX, 0);
  if (void* reserve = std::malloc(kHeapReserveBytes)) {
    auto* bytes = static_cast<volatile unsigned char*>(reserve);
    for (std::size_t i = 0; i < kHeapReserveBytes; i += 4096) bytes[i] = 0;
    std::free(reserve);
  }
  log.LogMsg("[MEMORY] Memory locked (current and future pages), %u KiB of heap pre-faulted",
             static_cast<unsigned>(kHeapReserveBytes / 1024));
  return true;
}

void PrefaultStack(std::size_t bytes) {
  auto* area = static_cast<volatile unsigned char*>(alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096) area[i] = 0;
  area[bytes - 1] = 0;
}

bool BindThreadToCpu(EC_T_VOID* thread, EC_T_DWORD cpu) {
  if (cpu == kNoCpu) return true;
  if (cpu >= 32) return false;
  return OsSetThreadAffinity(thread, 1u << cpu) == EC_TRUE;
}

int ParseCommandLine(const std::vector<std::string>& args, CommandLine& cmd) {
  for (const std::string& a : args) {
    if (cmd.fullLine.size() + a.size() + 1 > kMaxFullLine) break;
    cmd.fullLine += a + " ";
  }
  CmdLineTokenizer tok(args);
  const char* missing = "Syntax error: missing or invalid value for %s\n";
  for (const char* word = tok.GetNextWord(); word != nullptr; word = tok.GetNextWord()) {
    const std::string w = word;
    if (Is(word, "-h") || Is(word, "--help")) {
      // Help wins over the rest of the line, which is not read.
      cmd.help = true;
      return kResultOk;
    }
    if (Is(word, "-eni")) {
      if (!ParseString(tok, cmd.eniFile)) return SyntaxError(missing, "-eni");
    } else if (Is(word, "-cfg")) {
      if (!ParseString(tok, cmd.paramFile)) return SyntaxError(missing, "-cfg");
    } else if (Is(word, "-log")) {
      if (!ParseString(tok, cmd.logPrefix)) return SyntaxError(missing, "-log");
    } else if (Is(word, "-sn")) {
      // Kept for the start-up scripts that pass it; the topics come from the
      // parameter file, so the bring-up only stores it.
      if (!ParseString(tok, cmd.serialNumber)) return SyntaxError(missing, "-sn");
    } else if (Is(word, "-t")) {
      if (!ParseDword(tok, cmd.durationMs)) return SyntaxError(missing, "-t");
    } else if (Is(word, "-auxclk")) {
      if (!ParseDword(tok, cmd.auxClockPeriodUsec)) return SyntaxError(missing, "-auxclk");
      if (cmd.auxClockPeriodUsec < kMinBusCycleUsec) cmd.auxClockPeriodUsec = kMinBusCycleUsec;
      cmd.auxClock = true;
      cmd.busCycleUsec = cmd.auxClockPeriodUsec;
    } else if (Is(word, "-b")) {
      if (cmd.auxClock) {
        OsDbgMsg("Using bus cycle time %d usec from auxclock parameter\n", static_cast<int>(cmd.auxClockPeriodUsec));
      } else {
        if (!ParseDword(tok, cmd.busCycleUsec)) return SyntaxError(missing, "-b");
        if (cmd.busCycleUsec < kMinBusCycleUsec)
          return SyntaxError("Syntax error: %s needs a bus cycle time of at least 10 usec\n", "-b");
      }
    } else if (Is(word, "-a")) {
      if (!ParseDword(tok, cmd.cpuIndex)) return SyntaxError(missing, "-a");
    } else if (Is(word, "-v")) {
      if (!ParseDecimal(tok, cmd.verbosity)) return SyntaxError(missing, "-v");
    } else if (Is(word, "-perf")) {
      cmd.perf = true;
    } else if (Is(word, "-dcmmode")) {
      std::string mode;
      bool found = false;
      if (ParseString(tok, mode)) {
        for (const DcmWord& d : kDcmWords) {
          if (Is(mode.c_str(), d.word)) {
            cmd.dcmMode = d.mode;
            found = true;
          }
        }
      }
      if (!found) return SyntaxError(missing, "-dcmmode");
    } else if (Is(word, "-ctloff")) {
      cmd.ctlOff = true;
    } else {
      LinkParmsPtr link;
      const EC_T_DWORD r = CreateLinkParmsFromCmdLine(word, tok, link);
      if (r == EC_E_NOTFOUND) return SyntaxError("Syntax error: unknown option %s\n", w.c_str());
      if (r != EC_E_NOERROR) return SyntaxError(missing, w.c_str());
      if (cmd.links.size() >= 2) return SyntaxError("Syntax error: %s is a third link layer (at most two)\n", w.c_str());
      link->dwIstPriority = 98;
      cmd.links.push_back(std::move(link));
    }
  }
  return kResultOk;
}

namespace {

// The usage text line by line, then the link-layer block.
template <class Print>
void EachSyntaxLine(Print&& print) {
  print("Syntax:\n");
  print(std::string(kProgramName) +
        " [-eni ENI-FileName] [-t time] [-b time] [-a affinity] [-v lvl] [-perf] [-log Prefix] [-auxclk period]" +
        kLinkLayerSyntax1);
  static const char* const kLines[] = {
      "   -t                Demo duration\n",
      "     time            Time in msec, 0 = forever (default = 120000)\n",
      "   -b                Bus cycle time\n",
      "     cycle time      Cycle time in usec\n",
      "   -a                CPU affinity\n",
      "     affinity        0 = first CPU, 1 = second, ...\n",
      "   -v                Set verbosity level\n",
      "     lvl             Level: 0=off, 1...n=more messages, 3(default)\n",
      "   -perf             Enable job measurement\n",
      "   -log              Use given file name prefix for log files\n",
      "     Prefix          prefix\n",
      "   -auxclk           use auxiliary clock\n",
      "     period          clock period in usec\n",
      "   -dcmmode          Set DCM mode\n",
      "     off             Off\n",
      "     busshift        BusShift mode (default)\n",
      "     mastershift     MasterShift mode\n",
      "     masterrefclock  MasterRefClock mode\n",
      "     linklayerrefclock  LinkLayerRefClock mode\n",
      "     dcx             External synchronization mode\n",
      "   -ctloff           Disable DCM control loop for diagnosis\n",
      "   -eni              Use given ENI file\n",
      "     enifile         enifile.xml\n",
      "   -cfg              Use given arm driver param file\n",
      "     armDriverParam  arm_driver_param.xml\n",
      "   -sn               Use given serial number as suffix for middleware topic\n",
      "     serialnumber    serial number\n",
      "   -h                Show this text and end (status 0)\n",
      "   --help            Show this text and end (status 0)\n",
  };
  for (const char* line : kLines) print(line);
  for (const std::string& line : LinkLayerSyntax2Lines()) print(line);
}

}  // namespace

void ShowSyntax() {
  EachSyntaxLine([](const std::string& line) { OsDbgMsg("%s", line.c_str()); });
}

void PrintHelp(std::FILE* out) {
  EachSyntaxLine([out](const std::string& line) { std::fputs(line.c_str(), out); });
  std::fflush(out);
}

int StagehandMain(int argc, char** argv, const MainOptions& options) {
  int result = kResultFailed;
  bool syntaxError = false;
  CommandLine cmd;
  CAtEmLogging log;
  // The auxiliary clock's event; without it the job thread paces itself.
  EC_T_VOID* timingEvent = nullptr;
  bool auxClockRunning = false;
  bool loggingUp = false;

  std::srand(OsQueryMsecCount());
  // bRun is left as it is: a stop signal that came before this line ends the run at the
  // first point the bring-up looks at it.
  CAtEmLogging::SetDbgMsgTarget(&log);
  OsAddDbgMsgHook(&CAtEmLogging::DbgMsgHook);

  do {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    if (ParseCommandLine(args, cmd) != kResultOk) {
      syntaxError = true;
      result = kResultSyntax;
      break;
    }
    if (cmd.help) {
      // Asked for, not an error: the usage on standard output and nothing started.
      PrintHelp(stdout);
      CAtEmLogging::SetDbgMsgTarget(nullptr);
      (void)OsDeinit();
      return kResultOk;
    }
    // 1. Kit logging.
    if (log.InitLogging(0, 1, kLoggerPriority, cmd.cpuIndex, cmd.logPrefix.c_str(), 16 * 1024) == EC_E_NOERROR) {
      loggingUp = true;
      if (cmd.cpuIndex != kNoCpu && !log.SetLogThreadAffinity(cmd.cpuIndex)) OsDbgMsg("Cannot bind the kit logger to CPU %d\n", static_cast<int>(cmd.cpuIndex));
    } else {
      OsDbgMsg("Cannot start the kit's logging; messages go to the console only\n");
    }
    CAtEmLogging::SetDbgMsgTarget(&log);
    log.LogMsg("Full command line: %s", cmd.fullLine.c_str());
    log.LogMsg("[THREAD INFO] Running logger at priority %d", static_cast<int>(kLoggerPriority));
    // Memory locked before the bring-up makes the DDS participants, the arm
    // driver and the job thread (a real-time run only; tests turn it off).
    if (OsIsRealtimeEnabled()) (void)LockAndPrefaultMemory(log);
    // 2. Configuration source.
    const EC_T_CNF_TYPE cnfType = cmd.eniFile.empty() ? eCnfType_GenPreopENI : eCnfType_Filename;
    char eniName[256] = {};
    std::snprintf(eniName, sizeof eniName, "%s", cmd.eniFile.c_str());
    // 3. Link layer.
    if (cmd.links.empty()) {
      OsDbgMsg("Syntax error: missing link layer command line parameter\n");
      syntaxError = true;
      result = kResultSyntax;
      break;
    }
    // 4. Main thread CPU.
    if (!BindThreadToCpu(nullptr, cmd.cpuIndex)) OsDbgMsg("ERROR: Set Affinity Failed!\n");
    // 5-6. Timing source: the auxiliary clock signals an event the job thread
    // waits for; otherwise the job thread sleeps to each cycle's absolute
    // deadline itself (one wake-up per cycle, no timing thread).
    if (cmd.auxClock) {
      timingEvent = OsCreateEvent();
      if (timingEvent == nullptr) {
        OsDbgMsg("ERROR: insufficient memory to create timing event!\n");
        break;
      }
      if (OsAuxClkInit(cmd.cpuIndex, 1000000 / cmd.busCycleUsec, timingEvent) != EC_E_NOERROR) {
        OsDbgMsg("ERROR at auxiliary clock initialization!\n");
        break;
      }
      auxClockRunning = true;
    } else {
      log.LogMsg("[THREAD INFO] The job task paces the bus cycle on absolute deadlines");
    }
    // 7.
    OsDbgMsg("Run demo now with cycle time %d usec\n", static_cast<int>(cmd.busCycleUsec));
    OsDbgMsg("Using %s\n", cmd.auxClock ? "AuxClock" : "Sleep");
    // 8. Bring-up and run.
    EC_T_OS_PARMS osParms{};
    const EC_T_DWORD r =
        DCDemo(&log, cnfType, cnfType == eCnfType_Filename ? reinterpret_cast<const EC_T_BYTE*>(eniName) : nullptr,
               cnfType == eCnfType_Filename ? 256 : 0, cmd.busCycleUsec, static_cast<EC_T_INT>(cmd.verbosity),
               cmd.durationMs, cmd.links[0].get(), timingEvent, cmd.cpuIndex, cmd.perf ? EC_TRUE : EC_FALSE,
               cmd.links.size() > 1 ? cmd.links[1].get() : nullptr, &osParms, cmd.dcmMode,
               cmd.ctlOff ? EC_TRUE : EC_FALSE, cmd.serialNumber, cmd.paramFile);
    result = r == EC_E_NOERROR ? kResultOk : kResultFailed;
  } while (false);

  // End.
  if (syntaxError) ShowSyntax();
  OsDbgMsg("%s stop.\n", kProgramName);
  if (result != kResultOk) {
    if (loggingUp) log.Flush();
    OsSleep(options.failurePauseMs);
  }
  if (auxClockRunning) (void)OsAuxClkDeinit();  // stops the clock thread; nothing else to report
  if (timingEvent != nullptr) OsDeleteEvent(timingEvent);
  CAtEmLogging::SetDbgMsgTarget(nullptr);
  if (loggingUp) (void)log.DeinitLogging();  // writes what is queued; always succeeds once started
  (void)OsDeinit();
  while (!cmd.links.empty()) cmd.links.pop_back();  // last first
  return result;
}

}  // namespace stagehand
