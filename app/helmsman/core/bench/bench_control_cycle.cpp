// The whole control cycle of helmsman (state read, flags, state machine,
// kinematics, observer, system parameters, primitive system, command write) on
// the simulated robot over the sample cell, with its p50/p90/p99/max: with Hold
// running, and over the demo plan (its plan log on) during the linear moves of
// its square, with the heap allocations per cycle, each alone and with an operator
// client querying at 100 Hz; the cycles that enter a node of the demo plan; the machine's own stalls of a busy thread, against
// which the cycle's tail is read; and the scheduler's period jitter of a 1 ms task
// (QZV_JITTER_SECONDS, default 1; the figure quoted is for 10 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
#include <cmath>
#include <thread>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "HelmsmanApp.h"
#include "CPrimitivePlan.h"
#include "CPtSystem.h"
#include "QzvAllocCounter.h"
#include "QzvEventQueue.h"
#include "QzvParserSettings.h"
#include "QzvPosixThread.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTestTmp.h"

using namespace qzv;

namespace {

struct SampleCell {
  SampleCell() : root(test::makeTempDir("bench_cycle") + "/") {
    std::filesystem::copy(QZV_SAMPLE_CONFIG_DIR, root, std::filesystem::copy_options::recursive);
    parser::QzvParserSettings s;
    s.programsDir = root;
    s.firmwareVersionFile = root + "firmware.info";
    std::ofstream(s.firmwareVersionFile) << "armdriver_version :1.0.0\n";
    parser::setParserSettings(s);
  }
  ~SampleCell() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  /// The cell's configuration files loaded into the database; false (the benchmark
  /// skipped) when they cannot be.
  bool load(benchmark::State& state, CQzvDatabase& db) const {
    if (loadDatabase(db, root + "specs/", "simulatedCell.xml") == QZV_OK) return true;
    state.SkipWithError("cannot load the sample cell");
    return false;
  }
  std::string root;
};

/// The robot initialised on the loaded cell; false (the benchmark skipped) when it cannot be.
bool initRobot(benchmark::State& state, CRobot& robot, CQzvDatabase* db, QzvEventQueue* events) {
  if (robot.init(db, events) == QZV_OK) return true;
  state.SkipWithError("cannot initialise the robot");
  return false;
}

void setCounters(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[std::min(us.size() - 1, us.size() * 90 / 100)];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
}

// An operator client at 100 Hz (when on): the published status, the plan names and
// a request the cycle carries out (the global variables' values copied).
class OperatorClient {
public:
  OperatorClient(CRobot& robot, CQzvDatabase& db, bool on) {
    if (!on) return;
    m_thread = std::thread([this, &robot, &db] {
      CPtSystem* pts = robot.getPtSystem();
      ParamSet copy;
      (void)copy.createParamsSet(db.m_ptParamsSet.m_globalVarConfigs);  // an empty set when it has none
      while (!m_stop.load()) {
        (void)pts->status();
        (void)pts->planNames();
        auto values = [&] {
          for (ParamBase* p : copy.params()) {
            if (const ParamBase* live = db.m_globalVarParams.getParams(p->m_name)) (void)p->setData(live);
          }
        };
        (void)pts->runOnCycle(values, 0.05);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~OperatorClient() { stop(); }
  void stop() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
  }

private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

void runControlCycle(benchmark::State& state, bool operatorTraffic) {
  PosixThread::setRealtimeEnabled(false);
  SampleCell cell;
  CQzvDatabase* db = CQzvDatabase::getInstance();
  if (!cell.load(state, *db)) return;
  QzvEventQueue events;
  {
    CRobot robot;
    if (!initRobot(state, robot, db, &events)) return;
    db->setRunning(true);
    for (int i = 0; i < 200; ++i) (void)robot.periodicPrimitiveTaskCore();
    OperatorClient client(robot, *db, operatorTraffic);
    std::vector<double> us;
    us.reserve(1 << 20);
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      const QzvSt rt = robot.periodicPrimitiveTaskCore();
      const auto t1 = std::chrono::steady_clock::now();
      if (rt != QZV_OK) {
        state.SkipWithError("cycle failed");
        break;
      }
      if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    client.stop();
    setCounters(state, us);
  }
  CQzvDatabase::destroyInstance();
}

void BM_ControlCycleHoldOnSimulatedRobot(benchmark::State& state) { runControlCycle(state, false); }
BENCHMARK(BM_ControlCycleHoldOnSimulatedRobot)->Unit(benchmark::kMicrosecond);

// Runs of the demo plan: QZV_DEMO_RUNS, else `fallback`.
int demoRuns(int fallback) {
  const char* env = std::getenv("QZV_DEMO_RUNS");
  return env != nullptr ? std::max(1, std::atoi(env)) : fallback;
}

// Moves plan their trajectories in pool jobs: the pool runs (false, the benchmark skipped, when it cannot start).
bool poolStarted(benchmark::State& state) {
  TaskPool& pool = *Singleton<TaskPool>::instance();
  if (pool.state() == TaskPool::State::Started || pool.start(3, 1, 20) == QZV_OK) return true;
  state.SkipWithError("cannot start the task pool");
  return false;
}

// The sample cell's robot initialised, its plan log in the cell's folder, running and
// settled in Hold (200 cycles); false (the benchmark skipped) when it cannot start.
bool startDemoRobot(benchmark::State& state, CRobot& robot, CQzvDatabase* db, QzvEventQueue* events,
                    const SampleCell& cell) {
  if (!initRobot(state, robot, db, events)) return false;
  db->m_ptSystem->planLogger().setOutputDir(cell.root);
  db->setRunning(true);
  for (int i = 0; i < 200; ++i) (void)robot.periodicPrimitiveTaskCore();
  return true;
}

// The demo plan from its start to its end; the cycles whose current plan node
// runs a MoveL are timed one by one (QZV_DEMO_RUNS runs of the plan, default 1),
// alone or with the operator client querying.
void runDemoPlanMoveL(benchmark::State& state, bool operatorTraffic) {
  PosixThread::setRealtimeEnabled(false);
  SampleCell cell;
  CQzvDatabase* db = CQzvDatabase::getInstance();
  if (!cell.load(state, *db)) return;
  const int runs = demoRuns(1);
  if (!poolStarted(state)) return;
  QzvEventQueue events;
  {
    CRobot robot;
    if (!startDemoRobot(state, robot, db, &events, cell)) return;
    CPtSystem& pt = *db->m_ptSystem;
    OperatorClient client(robot, *db, operatorTraffic);
    std::vector<double> us;
    us.reserve(1 << 20);
    std::size_t moveLCycles = 0, moveLAllocs = 0, allCycles = 0;
    bool failed = false;
    for (auto _ : state) {
      for (int run = 0; run < runs && !failed; ++run) {
        if (pt.addToPrimitiveSeq("demoSquare") != QZV_OK) {
          failed = true;
          break;
        }
        bool started = false;
        test::AllocCounter count;
        for (int c = 0; c < 200000; ++c) {
          const auto* plan = dynamic_cast<const CPrimitivePlan*>(pt.m_curPt);
          const CPrimitiveBase* node = plan != nullptr ? plan->getCurNode() : nullptr;
          const bool moveL = node != nullptr && node->getPtName() == "MoveL";
          if (plan != nullptr) started = true;
          if (started && plan == nullptr) break;  // the plan has ended
          const std::size_t a0 = count.count();
          const auto t0 = std::chrono::steady_clock::now();
          const QzvSt rt = robot.periodicPrimitiveTaskCore();
          const auto t1 = std::chrono::steady_clock::now();
          const std::size_t a1 = count.count();
          ++allCycles;
          if (rt != QZV_OK) {
            failed = true;
            break;
          }
          // A cycle that entered a node or left the square is not a MoveL cycle.
          const auto* after = dynamic_cast<const CPrimitivePlan*>(pt.m_curPt);
          if (!moveL || after == nullptr || after->getCurNode() != node) continue;
          ++moveLCycles;
          moveLAllocs += a1 - a0;
          if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      }
    }
    client.stop();
    if (failed) state.SkipWithError("the demo plan did not run");
    if (moveLCycles == 0) state.SkipWithError("no MoveL cycle ran");
    setCounters(state, us);
    state.counters["moveL_cycles"] = static_cast<double>(moveLCycles);
    state.counters["allocs_per_cycle"] = moveLCycles ? static_cast<double>(moveLAllocs) / moveLCycles : 0.0;
    state.counters["cycles"] = static_cast<double>(allCycles);
    pt.planLogger().stop();
  }
  (void)Singleton<TaskPool>::instance()->stop();  // the next benchmark starts it again if it needs it
  CQzvDatabase::destroyInstance();
}
void BM_ControlCycleDemoPlanMoveL(benchmark::State& state) { runDemoPlanMoveL(state, false); }
BENCHMARK(BM_ControlCycleDemoPlanMoveL)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ControlCycleDemoPlanMoveLUnderOperatorQueries(benchmark::State& state) { runDemoPlanMoveL(state, true); }
BENCHMARK(BM_ControlCycleDemoPlanMoveLUnderOperatorQueries)->Iterations(1)->Unit(benchmark::kMillisecond);

// The demo plan from its start to its end, QZV_DEMO_RUNS times (default 5, after
// one run that warms up): only the cycles that enter a plan node (the plan's own
// entry, every node after a transition, the return to Hold) are timed.
void BM_ControlCycleDemoPlanNodeEntries(benchmark::State& state) {
  PosixThread::setRealtimeEnabled(false);
  SampleCell cell;
  CQzvDatabase* db = CQzvDatabase::getInstance();
  if (!cell.load(state, *db)) return;
  const int runs = demoRuns(5);
  if (!poolStarted(state)) return;
  QzvEventQueue events;
  {
    CRobot robot;
    if (!startDemoRobot(state, robot, db, &events, cell)) return;
    CPtSystem& pt = *db->m_ptSystem;
    std::vector<double> us, steady;
    us.reserve(4096);
    steady.reserve(1 << 20);
    std::size_t entries = 0, entryAllocs = 0;
    bool failed = false;
    auto leaf = [&pt]() -> const CPrimitiveBase* {
      const auto* plan = dynamic_cast<const CPrimitivePlan*>(pt.m_curPt);
      return plan != nullptr ? plan->getCurNode() : nullptr;
    };
    for (auto _ : state) {
      for (int run = 0; run <= runs && !failed; ++run) {
        if (pt.addToPrimitiveSeq("demoSquare") != QZV_OK) {
          failed = true;
          break;
        }
        bool started = false;
        test::AllocCounter count;
        for (int c = 0; c < 200000; ++c) {
          const CPrimitiveBase* before = leaf();
          const std::size_t a0 = count.count();
          const auto t0 = std::chrono::steady_clock::now();
          const QzvSt rt = robot.periodicPrimitiveTaskCore();
          const auto t1 = std::chrono::steady_clock::now();
          const std::size_t a1 = count.count();
          if (rt != QZV_OK) {
            failed = true;
            break;
          }
          const CPrimitiveBase* after = leaf();
          if (after != nullptr) started = true;
          if (after != before && run > 0) {  // the first run warms up
            ++entries;
            entryAllocs += a1 - a0;
            if (us.size() < us.capacity()) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          } else if (run > 0 && after != nullptr && steady.size() < steady.capacity()) {
            steady.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          }
          if (started && after == nullptr) break;  // back at Hold
        }
      }
    }
    if (failed) state.SkipWithError("the demo plan did not run");
    if (entries == 0) state.SkipWithError("no node was entered");
    setCounters(state, us);
    // The plan's other cycles, the reference against which an entry's cost is read.
    if (!steady.empty()) {
      std::sort(steady.begin(), steady.end());
      state.counters["steady_p50_us"] = steady[steady.size() / 2];
      state.counters["steady_p99_us"] = steady[std::min(steady.size() - 1, steady.size() * 99 / 100)];
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["allocs_per_entry"] = entries ? static_cast<double>(entryAllocs) / entries : 0.0;
    pt.planLogger().stop();
  }
  (void)Singleton<TaskPool>::instance()->stop();
  CQzvDatabase::destroyInstance();
}
BENCHMARK(BM_ControlCycleDemoPlanNodeEntries)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ControlCycleHoldUnderOperatorQueries(benchmark::State& state) { runControlCycle(state, true); }
BENCHMARK(BM_ControlCycleHoldUnderOperatorQueries)->Unit(benchmark::kMicrosecond);

// What the machine itself takes from a thread that never waits: a busy loop reads
// the clock for QZV_STALL_SECONDS (default 1) and keeps every gap over 5 us between
// two reads (interrupts, the hypervisor's own work). A cycle that meets such a gap
// is that much longer, whatever the cycle does, so the cycle figures above are read
// against these: gaps per second, their p50/p99/max and the share of time they take.
void BM_MachineStallsOfABusyThread(benchmark::State& state) {
  const char* env = std::getenv("QZV_STALL_SECONDS");
  const double seconds = env != nullptr ? std::max(0.01, std::atof(env)) : 1.0;
  for (auto _ : state) {
    std::vector<double> gaps;
    gaps.reserve(1 << 16);
    double lost = 0.0;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const double us = std::chrono::duration<double, std::micro>(now - last).count();
      last = now;
      if (us > 5.0) {
        lost += us;
        if (gaps.size() < gaps.capacity()) gaps.push_back(us);
      }
      if (std::chrono::duration<double>(now - start).count() >= seconds) break;
    }
    state.counters["gaps_per_s"] = static_cast<double>(gaps.size()) / seconds;
    state.counters["lost_percent"] = lost / (seconds * 1e4);
    setCounters(state, gaps);
  }
}
BENCHMARK(BM_MachineStallsOfABusyThread)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SchedulerPeriodJitter(benchmark::State& state) {
  const char* env = std::getenv("QZV_JITTER_SECONDS");
  const double seconds = env != nullptr ? std::atof(env) : 1.0;
  PosixThread::setRealtimeEnabled(false);
  for (auto _ : state) {
    Scheduler sched;
    if (sched.init(Scheduler::Attr{48, 2}, 1) != QZV_OK) {
      state.SkipWithError("cannot initialise the scheduler");
      return;
    }
    std::vector<double> periods;
    periods.reserve(static_cast<std::size_t>(seconds * 1000) + 100);
    std::chrono::steady_clock::time_point last{};
    std::atomic<bool> done{false};
    (void)sched.addTask(
        [&]() -> QzvSt {
          const auto now = std::chrono::steady_clock::now();
          if (last.time_since_epoch().count() != 0 && periods.size() < periods.capacity()) {
            periods.push_back(std::chrono::duration<double, std::micro>(now - last).count());
          }
          last = now;
          return QZV_OK;
        },
        PosixThread::Attr{"JitterProbe", 45, 2}, 1);
    (void)sched.start(false);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    (void)sched.stop();
    (void)sched.uninit();
    done.store(true);
    for (double& p : periods) p = std::abs(p - 1000.0);
    setCounters(state, periods);
    state.counters["periods"] = static_cast<double>(periods.size());
  }
}
BENCHMARK(BM_SchedulerPeriodJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
