#pragma once
// Making the task pool drop a primitive's job: every worker is held busy by a job
// of its own (the pool's start hook), so the jobs queued meanwhile stay queued;
// then the pool is stopped (it drops them once its grace has passed), the
// workers are let go and the pool is started again with as many workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PtJobHold.h"
#include "QzvCycleGuard.h"
#include "QzvStatus.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::perftest {

class PoolDrop {
public:
  /// Waits for the pool to be idle, then holds every worker; false (with a test failure) when it cannot.
  bool occupy() {
    TaskPool& pool = *Singleton<TaskPool>::instance();
    if (!test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "the pool did not become idle";
      return false;
    }
    m_hold.hold(1);
    for (std::size_t i = 0; i < pool.workerCount(); ++i) {
      if (pool.enqueueJob([]() { return QZV_OK; }, "occupy", 1) != QZV_OK) {
        ADD_FAILURE() << "a worker's job was refused";
        return false;
      }
    }
    if (!test::waitUntil([&] { return m_hold.held(1) == pool.workerCount(); }, std::chrono::seconds(30))) {
      ADD_FAILURE() << "the workers did not all take a job";
      return false;
    }
    return true;
  }
  /// Stops the pool with the queued jobs still queued and starts it again; the names of the jobs it dropped.
  std::vector<std::string> dropQueued() {
    TaskPool& pool = *Singleton<TaskPool>::instance();
    const auto workers = static_cast<std::uint32_t>(pool.workerCount());
    QzvSt stopped = QZV_FAULT;
    std::thread stopper([&] { stopped = pool.stop(); });
    const bool taken = test::waitUntil(
        [&] { return pool.state() == TaskPool::State::Stopping && pool.queuedJobs() == 0; }, std::chrono::seconds(30));
    m_hold.release();
    stopper.join();
    EXPECT_TRUE(taken) << "the stop did not take the queued jobs";
    EXPECT_EQ(stopped, QZV_OK);
    std::vector<std::string> dropped = pool.lastDroppedJobs();
    EXPECT_EQ(pool.start(workers, 1, 20), QZV_OK);
    return dropped;
  }
  static bool has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

private:
  pttest::PoolJobHold m_hold;
};

/// Steps the primitive at most `cycles` cycles, until one fails, the primitive's
/// part of each under a cycle guard (as on the control thread): that cycle's
/// status (QZV_OK when none did); what the guard counted goes to `counts`.
template <class Sim>
QzvSt cycleUntilFailed(Sim& sim, CPrimitiveBase& pt, int cycles, test::CycleCounts* counts) {
  for (int k = 0; k < cycles; ++k) {
    if (sim.updateModel() != QZV_OK) return QZV_FAULT;
    QzvSt st = QZV_OK;
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      st = pt.execute(sim.states, &sim.cmds);
      if (st == QZV_OK) st = pt.checkTermination(sim.states, &sim.cmds);
      *counts += guard.counts();
    }
    if (st != QZV_OK) return st;
    if (sim.step() != QZV_OK) return QZV_FAULT;
  }
  return QZV_OK;
}

}  // namespace qzv::perftest
