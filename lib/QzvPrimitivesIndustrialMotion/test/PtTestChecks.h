#pragma once
// Checks shared by the primitives' tests: allocation counts of a primitive's
// cycles (execute and the termination check) on a simulated arm, and a message
// that a background job logs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CPrimitiveBase.h"
#include "ParamArrayVec.h"
#include "PtConfigParams.h"
#include "PtCycleAllocs.h"
#include "PtMotionTestUtil.h"
#include "PtWorkersHeld.h"
#include "QzvCycleGuard.h"
#include "QzvStatus.h"
#include "RuntimeTestEnv.h"

namespace qzv::test {

// Adds to *n the heap allocations of `cycles` cycles of the primitive; with
// stepPlant the simulated plant steps (uncounted) after each. Run under
// ASSERT_NO_FATAL_FAILURE.
template <typename Sim>
void countPrimitiveCycles(Sim& sim, CPrimitiveBase& pt, int cycles, std::size_t* n, bool stepPlant = false) {
  for (int k = 0; k < cycles; ++k) {
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, pt, n));
    if (stepPlant) {
      ASSERT_EQ(sim.step(), QZV_OK);
    }
  }
}

// Each primitive, after one warm-up cycle, runs `cycles` cycles without a
// heap allocation.
template <typename Sim>
void expectWarmCyclesAllocateNothing(Sim& sim, std::initializer_list<CPrimitiveBase*> pts, int cycles = 50) {
  for (CPrimitiveBase* p : pts) {
    ASSERT_EQ(p->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(p->checkTermination(sim.states, &sim.cmds), QZV_OK);
    std::size_t n = 0;
    ASSERT_NO_FATAL_FAILURE(countPrimitiveCycles(sim, *p, cycles, &n));
    EXPECT_EQ(n, 0u) << p->getTypeName();
  }
}

// The primitive, entered, once its job is done (ready()) and after one cycle,
// runs `cycles` cycles with the plant stepping and no heap allocation.
template <typename Sim, typename Ready>
void expectSteadyCyclesAllocateNothing(Sim& sim, CPrimitiveBase& pt, Ready ready, int cycles = 100) {
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(pttest::waitForJob(sim, pt, ready));
  ASSERT_EQ(sim.cycle(pt), QZV_OK);
  std::size_t n = 0;
  ASSERT_NO_FATAL_FAILURE(countPrimitiveCycles(sim, pt, cycles, &n, true));
  EXPECT_EQ(n, 0u);
}

// The message is in the log within 2 s (a job logs it off the cycle).
inline bool logSoon(const std::string& message) {
  return waitUntil([&] { return logContains(message); }, std::chrono::seconds(2));
}

// Exits and enters `pt` again under the cycle guard, on the control thread's
// report path; *counts gets what the exit and the re-entry counted. Run under
// ASSERT_NO_FATAL_FAILURE.
template <typename Sim, typename Pt>
void reenterGuarded(Sim& sim, Pt& pt, CycleCounts* counts) {
  CyclicReportScope cyclic;  // as on the control thread
  CycleGuard guard;
  ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  *counts = guard.counts();
}

// Exits and enters `pt` again under the cycle guard, on the control thread's
// report path, while the job of its entry before still runs: every pool worker
// is held, one is let go for that entry's job, which resets the primitive's
// trajectory and then waits for a trajectory no free worker can build. *counts
// gets what the exit and the re-entry counted. Run under ASSERT_NO_FATAL_FAILURE.
template <typename Sim, typename Pt>
void reenterWhileTheEarlierJobRuns(Sim& sim, Pt& pt, CycleCounts* counts) {
  pttest::EachWorkerHeld held;
  ASSERT_GE(held.count(), 2u);
  ASSERT_TRUE(waitUntil([&] { return held.allHeld(); }, std::chrono::seconds(30)));
  // One worker for the entry's job; none left for the trajectory it waits for.
  held.release(0);
  ASSERT_TRUE(waitUntil([&] { return held.held() == held.count() - 1; }, std::chrono::seconds(30)));
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  // The job has reset its trajectory to build it again: it runs, and keeps running.
  ASSERT_TRUE(waitUntil([&] { return !pt.m_traj.isTrajReady(); }, std::chrono::seconds(30)));
  ASSERT_FALSE(pt.trajGenerated());
  ASSERT_NO_FATAL_FAILURE(reenterGuarded(sim, pt, counts));
  EXPECT_FALSE(pt.trajGenerated());
  held.releaseAll();
}

// The joints of via-point i of an entry in enterWithEachViaPointCount: the start plus
// 0.02 (i + 1) rad on every joint.
inline Eigen::VectorXd viaPointJoints(const Eigen::VectorXd& q0, std::size_t i) {
  return q0 + Eigen::VectorXd::Constant(q0.size(), 0.02 * static_cast<double>(i + 1));
}
// The first n of those via-points as a move's "waypoints" input (deg).
inline std::vector<ParamVector7d> viaPointsInput(const Eigen::VectorXd& q0, std::size_t n) {
  std::vector<ParamVector7d> vias;
  for (std::size_t i = 0; i < n; ++i) vias.push_back(pttest::toDeg(viaPointJoints(q0, i)));
  return vias;
}

// The move's configuration with its via-point input holding `vias` at load (a plan's value).
inline PtConfigParams withViaPointsAtLoad(PtConfigParams c, const std::vector<ParamVector7d>& vias) {
  for (ParamConfig& p : c.m_inputParamConfigs) {
    if (p.m_name != "waypoints") continue;
    auto value = std::make_shared<ParamArrayVec7d>();
    EXPECT_EQ(value->setData(&vias), QZV_OK);
    p.m_data = value;
  }
  return c;
}

// Enters `pt` once under the cycle guard, on the control thread's report path: the
// entry's status and what the guard counted.
template <typename Sim, typename Pt>
std::pair<QzvSt, CycleCounts> enterOnTheCycle(Sim& sim, Pt& pt) {
  CyclicReportScope cyclic;  // as on the control thread
  CycleGuard guard;
  const QzvSt st = pt.enter(sim.states, &sim.cmds);
  return {st, guard.counts()};
}

// Nothing counted: no allocation or free, and (where the guard sees them) no lock,
// wait, sleep or file or socket call.
inline void expectCleanOnTheCycle(const CycleCounts& counts) {
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  if (CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
}

// Enters the joint move `pt`, freshly loaded, whose room is `room` via-points, with `room`, 2, 0,
// `room`, 1, `room`, 5 (refused: `give` sets a target beyond the limits), 3 and `room` + 1 via-points (refused,
// the room named; that entry is made again off the cycle's report path to read its report),
// each entry under the cycle guard on the control thread's report path, and exits it after
// each: `give(vias, beyondLimits)` sets the entry's inputs, and for an entry taken
// `built(vias)` checks what its job built (waiting for it). Every entry must be clean. Run
// under ASSERT_NO_FATAL_FAILURE.
template <typename Sim, typename Pt, typename Give, typename Built>
void enterWithEachViaPointCount(Sim& sim, Pt& pt, std::size_t room, Give give, Built built) {
  enum class Outcome { Taken, BeyondLimits, BeyondRoom };
  struct Entry {
    std::size_t vias;
    Outcome outcome;
  };
  // The first entry takes the whole room: what the load made is all it has, no job has refilled it yet.
  const Entry entries[] = {{room, Outcome::Taken}, {2, Outcome::Taken},    {0, Outcome::Taken},
                           {room, Outcome::Taken}, {1, Outcome::Taken},    {room, Outcome::Taken},
                           {5, Outcome::BeyondLimits}, {3, Outcome::Taken}, {room + 1, Outcome::BeyondRoom}};
  const std::string beyondRoom =
      std::to_string(room + 1) + " via-points, more than the " + std::to_string(room) + " it has room for";
  for (const Entry& e : entries) {
    SCOPED_TRACE(std::to_string(e.vias) + (e.outcome == Outcome::Taken ? " via-points" : " via-points, refused"));
    give(e.vias, e.outcome == Outcome::BeyondLimits);
    const auto [st, counts] = enterOnTheCycle(sim, pt);
    EXPECT_EQ(st == QZV_OK, e.outcome == Outcome::Taken);
    expectCleanOnTheCycle(counts);
    if (e.outcome == Outcome::BeyondRoom) {
      // Once more off the cycle's report path, whose reports of one site are rate-limited.
      clearLog();
      EXPECT_NE(pt.enter(sim.states, &sim.cmds), QZV_OK);
      EXPECT_TRUE(logContains(beyondRoom)) << "no report that names the room: " << beyondRoom;
    }
    if (e.outcome == Outcome::Taken) built(e.vias);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
  }
}

// Enters the Cartesian-target joint move `pt` (room for `room` via-points) with `room` and
// then `room` + 1 via-points under the cycle guard on the control thread's report path:
// `give(vias)` sets the entry's inputs. The first is taken, the second refused; neither
// allocates. The refusal is made again off the cycle's report path to read the room it
// names. Run under ASSERT_NO_FATAL_FAILURE.
template <typename Sim, typename Pt, typename Give>
void enterUpToAndBeyondTheViaRoom(Sim& sim, Pt& pt, std::size_t room, Give give) {
  for (std::size_t n : {room, room + 1}) {
    SCOPED_TRACE(std::to_string(n) + " via-points");
    give(n);
    const auto [st, counts] = enterOnTheCycle(sim, pt);
    EXPECT_EQ(st == QZV_OK, n <= room);
    expectCleanOnTheCycle(counts);
    ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
  }
  clearLog();
  EXPECT_NE(pt.enter(sim.states, &sim.cmds), QZV_OK);
  const std::string named =
      std::to_string(room + 1) + " via-points, more than the " + std::to_string(room) + " it has room for";
  EXPECT_TRUE(logContains(named)) << "no report that names the room: " << named;
  ASSERT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
}

}  // namespace qzv::test
