// Wake-up jitter and rate of the job thread: a job thread (FIFO 99 where the
// machine allows it) paced as stagehand's is (absolute deadlines, the same
// skip rule after an overrun) runs the four cyclic jobs on the simulated arm bus in
// OP for 10 s at 1 ms. Reported: the deviation of each wake-up interval from the
// bus cycle (p50/p99/max, microseconds), the wake-up's lateness after its
// deadline (p50/p99/max), the cycles run in the 10 s, the rate against the
// nominal one (rate_error_pct), overruns and skipped deadlines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "EcKit.h"
#include "EcSim.h"
#include "deadline_stepper.h"
#include "ecat_master.h"

namespace {

constexpr EC_T_DWORD kCycleUs = 1000;
constexpr std::uint64_t kRunNs = 10'000'000'000ull;  // 10 s
constexpr std::size_t kMaxCycles = 20000;

struct JobArg {
  std::vector<EC_T_UINT64> wakeNs;
  std::vector<EC_T_UINT64> lateNs;
  std::uint64_t startNs = 0, endNs = 0, overruns = 0, skipped = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
};

EC_T_VOID JobThread(EC_T_VOID* p) {
  auto* a = static_cast<JobArg*>(p);
  stagehand::CyclicSleeper pacer(kCycleUs * 1000ull, stagehand::kBusCatchUpCycles);
  pacer.Start();
  a->startNs = pacer.Stepper().StartTime();
  const std::uint64_t endNs = a->startNs + kRunNs;
  a->running = true;
  std::size_t n = 0;
  while (!a->stop.load() && n < a->wakeNs.size()) {
    const std::uint64_t deadline = pacer.Stepper().Deadline();
    if (deadline > endNs) break;
    pacer.Wait();
    const EC_T_UINT64 now = OsQueryNsecCount();
    a->wakeNs[n] = now;
    a->lateNs[n] = now > deadline ? now - deadline : 0;
    ++n;
    EC_T_USER_JOB_PARMS parms{};
    (void)ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms);
    (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);
    (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
    (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
    (void)pacer.Done();
  }
  a->endNs = endNs;
  a->overruns = pacer.Stepper().Overruns();
  a->skipped = pacer.Stepper().Skipped();
  a->wakeNs.resize(n);
  a->lateNs.resize(n);
  a->running = false;
}

double Pct(const std::vector<double>& v, std::size_t num, std::size_t den) { return v[v.size() * num / den]; }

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
    JobArg job;
    job.wakeNs.assign(kMaxCycles, 0);
    job.lateNs.assign(kMaxCycles, 0);
    EC_T_VOID* jt = OsCreateThread("tEcJobTask", JobThread, 99, 16 * 1024, &job);
    (void)ecatSetMasterState(5000, eEcatState_OP);  // the job thread carries the requests
    OsDeleteThreadHandle(jt);
    (void)ecatSetMasterState(0, eEcatState_INIT);  // no cycles any more: only the request is cancelled

    std::vector<double> dev, late;
    for (std::size_t i = 1; i < job.wakeNs.size(); ++i)
      dev.push_back(std::abs(static_cast<double>(job.wakeNs[i] - job.wakeNs[i - 1]) / 1000.0 - kCycleUs));
    for (EC_T_UINT64 l : job.lateNs) late.push_back(static_cast<double>(l) / 1000.0);
    std::sort(dev.begin(), dev.end());
    std::sort(late.begin(), late.end());
    if (dev.empty()) {
      state.SkipWithError("no wake-ups");
      break;
    }
    const double seconds = static_cast<double>(job.endNs - job.startNs) * 1e-9;
    const double rate = static_cast<double>(job.wakeNs.size()) / seconds;
    state.counters["p50_us"] = Pct(dev, 1, 2);
    state.counters["p99_us"] = Pct(dev, 99, 100);
    state.counters["max_us"] = dev.back();
    state.counters["late_p50_us"] = Pct(late, 1, 2);
    state.counters["late_p99_us"] = Pct(late, 99, 100);
    state.counters["late_max_us"] = late.back();
    state.counters["wakeups"] = static_cast<double>(job.wakeNs.size());
    state.counters["rate_hz"] = rate;
    state.counters["rate_error_pct"] = (rate - 1e6 / kCycleUs) / (1e6 / kCycleUs) * 100.0;
    state.counters["overruns"] = static_cast<double>(job.overruns);
    state.counters["skipped"] = static_cast<double>(job.skipped);
    state.counters["realtime"] = OsIsRealtimeEnabled() ? 1 : 0;
  }
  (void)ecatDeinitMaster();
}
BENCHMARK(BM_JobWakeupJitter10s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
