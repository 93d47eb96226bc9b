// Wake-up jitter of the job thread: stagehand's timing thread paces a job
// thread (FIFO 99 where the machine allows it) that runs the four cyclic jobs
// on the simulated arm bus in OP for 10 s at 1 ms. Reported: the deviation of
// each wake-up interval from the bus cycle, p50/p99/max in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "EcKit.h"
#include "EcSim.h"
#include "stagehand_main.h"

namespace {

constexpr EC_T_DWORD kCycleUs = 1000;
constexpr std::size_t kCycles = 10000;  // 10 s

struct JobArg {
  EC_T_VOID* event = nullptr;
  std::vector<EC_T_UINT64> wakeNs;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
};

EC_T_VOID JobThread(EC_T_VOID* p) {
  auto* a = static_cast<JobArg*>(p);
  a->running = true;
  std::size_t n = 0;
  while (!a->stop.load() && n < a->wakeNs.size()) {
    if (OsWaitForEvent(a->event, 100) != EC_E_NOERROR) continue;
    a->wakeNs[n++] = OsQueryNsecCount();
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
  }
  a->wakeNs.resize(n);
  a->running = false;
}

void BM_JobWakeupJitter10s(benchmark::State& state) {
  EC_T_LINK_PARMS link{};
  link.eLinkMode = EcLinkMode_POLLING;
  EC_T_INIT_MASTER_PARMS p{};
  p.pLinkParms = &link;
  p.dwBusCycleTimeUsec = kCycleUs;
  const std::string bus = std::string(ECAT_FIXTURE_DIR) + "/arm_bus.txt";
  if (ecatInitMaster(&p) != EC_E_NOERROR ||
      ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(bus.c_str()), 256) != EC_E_NOERROR) {
    state.SkipWithError("cannot configure the simulated bus");
    return;
  }
  for (auto _ : state) {
    stagehand::TimingTaskDesc timing;
    timing.pvTimingEvent = OsCreateEvent();
    timing.dwBusCycleTimeUsec = kCycleUs;
    JobArg job;
    job.event = timing.pvTimingEvent;
    job.wakeNs.assign(kCycles, 0);
    EC_T_VOID* tt = OsCreateThread("tEcTimingTask", stagehand::tEcTimingTask, 100, 16 * 1024, &timing);
    EC_T_VOID* jt = OsCreateThread("tEcJobTask", JobThread, 99, 16 * 1024, &job);
    (void)ecatSetMasterState(5000, eEcatState_OP);  // the job thread carries the requests
    OsDeleteThreadHandle(jt);
    timing.bShutdown = 1;
    OsDeleteThreadHandle(tt);
    (void)ecatSetMasterState(0, eEcatState_INIT);  // no cycles any more: only the request is cancelled
    OsDeleteEvent(timing.pvTimingEvent);

    std::vector<double> dev;
    for (std::size_t i = 1; i < job.wakeNs.size(); ++i)
      dev.push_back(std::abs(static_cast<double>(job.wakeNs[i] - job.wakeNs[i - 1]) / 1000.0 - kCycleUs));
    std::sort(dev.begin(), dev.end());
    if (dev.empty()) {
      state.SkipWithError("no wake-ups");
      break;
    }
    state.counters["p50_us"] = dev[dev.size() / 2];
    state.counters["p99_us"] = dev[dev.size() * 99 / 100];
    state.counters["max_us"] = dev.back();
    state.counters["wakeups"] = static_cast<double>(job.wakeNs.size());
    state.counters["realtime"] = OsIsRealtimeEnabled() ? 1 : 0;
  }
  (void)ecatDeinitMaster();
}
BENCHMARK(BM_JobWakeupJitter10s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
